// The update check, the download and the signature check against a real
// HTTPS server on 127.0.0.1. The server's certificate comes from a test CA
// made here with openssl and trusted through SSL_CERT_FILE; the release is
// signed by the real minisign tool.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "allocation_watch.h"
#include "base/version.h"
#include "shell/shell.h"
#include "support.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/http.h"
#include "updater/install.h"
#include "updater/verify.h"

extern char** environ;

namespace pelro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The test CA, a server certificate it signed for 127.0.0.1, a self-signed
// one and one the CA signed for another host name.
void make_certificates(const fs::path& dir) {
  auto openssl = [](std::vector<std::string> args) {
    args.insert(args.begin(), PELRO_OPENSSL);
    ASSERT_EQ(test::run(args), 0) << "openssl " << args[1];
  };
  const std::string d = dir.string() + "/";
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  openssl(with({"req", "-x509", "-days", "2", "-subj", "/CN=PELRO test CA", "-keyout", d + "ca.key", "-out",
                d + "ca.crt", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"},
               ec));
  for (const auto& [name, san] : {std::pair{"server", "IP:127.0.0.1,DNS:localhost"},
                                  std::pair{"elsewhere", "DNS:elsewhere.test"}}) {
    openssl(with({"req", "-subj", std::string("/CN=") + name, "-keyout", d + name + ".key", "-out",
                  d + name + ".csr"},
                 ec));
    test::write_file(dir / (std::string(name) + ".ext"),
                     std::string("subjectAltName=") + san +
                         "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-days", "2", "-in", d + name + ".csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
             "-CAcreateserial", "-out", d + name + ".crt", "-extfile", d + name + ".ext"});
  }
  fs::create_directories(dir / "certs");
  fs::copy_file(dir / "ca.crt", dir / "certs" / "pelro-test-ca.pem");
  openssl({"rehash", d + "certs"});
  openssl(with({"req", "-x509", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1", "-keyout", d + "self.key", "-out", d + "self.crt"},
               ec));
}

// The BLAKE2b-512 hash of the whole of `bytes` at once.
std::optional<ReleaseHash> blake2b(const std::vector<std::uint8_t>& bytes) {
  ReleaseHash hash{};
  if (sodium_init() < 0) return std::nullopt;
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  return hash;
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = test::make_temp_dir("update-flow");
    make_certificates(dir_);
    // Trust the test CA as OpenSSL would, and keep any proxy of the machine
    // away from the loopback server.
    setenv("SSL_CERT_FILE", (dir_ / "ca.crt").c_str(), 1);
    unsetenv("SSL_CERT_DIR");
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    setenv("no_proxy", "", 1);
    setenv("NO_PROXY", "", 1);

    const std::string d = dir_.string() + "/";
    std::vector<std::string> argv = {PELRO_PYTHON, PELRO_HTTPS_SERVER, d, d + "ports",
                                     d + "server.crt", d + "server.key", d + "self.crt", d + "self.key",
                                     d + "elsewhere.crt", d + "elsewhere.key"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&server_pid_, args[0], nullptr, nullptr, args.data(), environ), 0);
    for (int i = 0; i < 200 && !fs::exists(dir_ / "ports"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(dir_ / "ports")) << "the test server did not start";
    std::istringstream ports(test::read_file(dir_ / "ports"));
    ports >> port_ >> self_signed_port_ >> elsewhere_port_ >> proxy_port_;

    // The release, signed prehashed with its version and in the legacy way.
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    release_.assign(bytes.begin(), bytes.end());
    test::write_file(dir_ / "release.exe", bytes);
    bytes[1000] ^= 0x20;
    test::write_file(dir_ / "tampered.exe", bytes);
    signature_ = test::base64(test::minisign_sign(
        dir_ / "release.exe", {.trusted_comment = "timestamp:1700000000\tfile:PELRO_0.2.0_x64-setup.exe\tversion:0.2.0"}));
    legacy_signature_ = test::base64(test::minisign_sign(dir_ / "release.exe", {.legacy = true}));
  }

  static void TearDownTestSuite() {
    if (server_pid_ > 0) {
      kill(server_pid_, SIGTERM);
      waitpid(server_pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Each test serves its own routes; the log is read per test.
  void SetUp() override {
    routes_ = json::object();
    publish();
    std::error_code ignored;
    fs::remove(dir_ / "requests.log", ignored);
  }

  static std::string base(int port = 0) { return "https://127.0.0.1:" + std::to_string(port ? port : port_); }

  void route(const std::string& target, json response) {
    routes_[target] = std::move(response);
    publish();
  }
  void publish() { test::write_file(dir_ / "routes.json", routes_.dump()); }

  static json manifest(const std::string& version, json extra = json::object()) {
    json m = {{"version", version}, {"notes", "Bản mới"}, {"pub_date", "2024-05-01T08:00:00+07:00"}};
    m.update(extra);
    return m;
  }
  static json entry(const std::string& download_target, const std::string& signature = signature_) {
    return {{"url", base() + download_target}, {"signature", signature}};
  }
  static json ok(const json& body) { return {{"status", 200}, {"body", body.dump()}}; }
  void serve_release() { route("/release.exe", {{"body_file", "release.exe"}}); }

  static Updater updater(std::vector<std::string> endpoints) {
    Updater u;
    for (const auto& e : endpoints) u.endpoints.push_back(parse_url(e).value());
    u.settings.endpoints = u.endpoints;
    u.settings.pubkey = test::pubkey_setting("release");
    u.current_version = parse_semver("0.1.2").value();
    u.app_name = "PELRO";
    return u;
  }

  // The requests the server saw, in order.
  static std::vector<json> requests() {
    std::vector<json> out;
    if (!fs::exists(dir_ / "requests.log")) return out;
    std::istringstream in(test::read_file(dir_ / "requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  static std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
      if (r.contains("target")) out.push_back(r["target"]);
    }
    return out;
  }

  static PendingUpdate expect_update(const UpdateResult<std::optional<PendingUpdate>>& result) {
    EXPECT_TRUE(result.has_value()) << result.error().text;
    EXPECT_TRUE(result.has_value() && result->has_value()) << "no update found";
    return result.has_value() && result->has_value() ? **result : PendingUpdate{};
  }
  static UpdateError expect_error(const UpdateResult<std::optional<PendingUpdate>>& result) {
    EXPECT_FALSE(result.has_value()) << "the check succeeded";
    return result.has_value() ? UpdateError{} : result.error();
  }

  static inline fs::path dir_;
  static inline pid_t server_pid_ = -1;
  static inline int port_ = 0, self_signed_port_ = 0, elsewhere_port_ = 0, proxy_port_ = 0;
  static inline std::vector<std::uint8_t> release_;
  static inline std::string signature_, legacy_signature_;
  json routes_;
};

TEST_F(UpdateFlow, UnavailableEndpointIsSkippedThenTheReleaseIsDownloadedAndVerified) {
  route("/a/latest.json", {{"status", 503}, {"body", "busy"}});
  // No "windows-x86_64-nsis" entry: the second key's address is used.
  const json m = manifest("v0.2.0", {{"platforms", {{"windows-x86_64", entry("/release.exe")},
                                                    {"linux-x86_64", entry("/nothing")}}}});
  route("/b/latest.json", ok(m));
  serve_release();

  const PendingUpdate p = expect_update(check_for_update(updater({base() + "/a/latest.json", base() + "/b/latest.json"})));
  EXPECT_EQ(p.version, "0.2.0");
  EXPECT_EQ(p.current_version, "0.1.2");
  EXPECT_EQ(p.download_url.href(), base() + "/release.exe");
  EXPECT_EQ(p.signature, signature_);
  EXPECT_EQ(p.notes, "Bản mới");
  EXPECT_EQ(p.date, "2024-05-01T08:00:00+07:00");
  EXPECT_EQ(p.target, "windows");
  EXPECT_EQ(p.raw_json, m);
  EXPECT_EQ(p.app_name, "PELRO");

  std::size_t received = 0;
  std::optional<std::uint64_t> total;
  int finished = 0;
  auto release = download_release(
      p, [&](std::size_t n, std::optional<std::uint64_t> t) { received += n, total = t; }, [&] { ++finished; });
  ASSERT_TRUE(release.has_value()) << release.error().text;
  EXPECT_EQ(release->bytes, release_);
  EXPECT_EQ(received, release_.size());
  EXPECT_EQ(total, release_.size());
  EXPECT_EQ(finished, 1);
  // The prehashed signature's hash was taken as the chunks arrived.
  EXPECT_EQ(release->hash, blake2b(release_));
  auto verified = verify_release_signature(p, *release);
  EXPECT_TRUE(verified.has_value()) << verified.error().text;

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) EXPECT_EQ(r["headers"]["User-Agent"], "pelro-updater/" + std::string(kVersionText));
  EXPECT_EQ(seen[0]["headers"]["Accept"], "application/json");
  EXPECT_EQ(seen[2]["headers"]["Accept"], "application/octet-stream");
}

// The page may ask for an update again while one still runs: each command is a
// task on the shared run time, and they must not disturb one another (the
// sanitizer builds run this one under ThreadSanitizer).
TEST_F(UpdateFlow, UpdateCommandsRunAtOnceOnTheRunTime) {
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  serve_release();
  constexpr int kCommands = 4;
  std::vector<std::future<std::string>> outcomes;
  for (int i = 0; i < kCommands; ++i) {
    auto promise = std::make_shared<std::promise<std::string>>();
    outcomes.push_back(promise->get_future());
    auto started = trellis::spawn([promise, u = updater({base() + "/latest.json"})] {
      auto pending = check_for_update(u);
      if (!pending || !*pending) return promise->set_value(pending ? "no update" : pending.error().text);
      auto release = download_release(**pending);
      if (!release) return promise->set_value(release.error().text);
      if (release->bytes != release_) return promise->set_value("other bytes");
      auto verified = verify_release_signature(**pending, *release);
      promise->set_value(verified ? "verified" : verified.error().text);
    });
    ASSERT_TRUE(started) << started.error();
  }
  for (auto& outcome : outcomes) {
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), "verified");
  }
  EXPECT_EQ(targets().size(), 2u * kCommands);
}

TEST_F(UpdateFlow, FlatFormWithALegacySignatureOverAChunkedBody) {
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/chunked.exe"}, {"signature", legacy_signature_}})));
  route("/chunked.exe", {{"body_file", "release.exe"}, {"chunked", true}});
  const PendingUpdate p = expect_update(check_for_update(updater({base() + "/latest.json"})));
  std::optional<std::uint64_t> total = 42;
  auto release = download_release(p, [&](std::size_t, std::optional<std::uint64_t> t) { total = t; });
  ASSERT_TRUE(release.has_value()) << release.error().text;
  EXPECT_EQ(total, std::nullopt);  // no Content-Length was declared
  EXPECT_EQ(release->bytes, release_);
  EXPECT_EQ(release->hash, std::nullopt);  // a legacy signature signs the bytes themselves
  auto verified = verify_release_signature(p, *release);
  EXPECT_TRUE(verified.has_value()) << verified.error().text;
}

TEST_F(UpdateFlow, PrehashedSignatureOverAChunkedBodyIsCheckedWithTheHashTakenOnTheWay) {
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/chunked.exe"}, {"signature", signature_}})));
  route("/chunked.exe", {{"body_file", "release.exe"}, {"chunked", true}});
  const PendingUpdate p = expect_update(check_for_update(updater({base() + "/latest.json"})));
  auto release = download_release(p);
  ASSERT_TRUE(release.has_value()) << release.error().text;
  EXPECT_EQ(release->bytes, release_);
  EXPECT_EQ(release->hash, blake2b(release_));
  EXPECT_TRUE(verify_release_signature(p, *release).has_value());
  // The check rests on that hash: a wrong one fails it.
  (*release->hash)[0] ^= 1;
  const auto verified = verify_release_signature(p, *release);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().text, "The signature verification failed");
}

TEST_F(UpdateFlow, PrehashedReleaseArrivesWholeAndHashedHoweverItIsFramed) {
  // The hash is taken on a thread of its own and the memory brought in on
  // another; neither may lose, reorder or outlive a byte, whether the buffer
  // was set aside for the right length, for too little (it grows under them)
  // or for too much, and a body cut short fails.
  struct Case {
    const char* name;
    json route;
    std::optional<std::uint64_t> total;  // what the progress callback is told
    bool whole;
  } cases[] = {
      {"true length", {{"body_file", "release.exe"}}, release_.size(), true},
      {"chunked, a shorter length declared", {{"body_file", "release.exe"}, {"chunked", true},
                                               {"headers", {{"Content-Length", "1000"}}}}, 1000, true},
      {"chunked, a longer length declared", {{"body_file", "release.exe"}, {"chunked", true},
                                              {"headers", {{"Content-Length", "900000"}}}}, 900000, true},
      {"body cut short", {{"body_file", "release.exe"}, {"headers", {{"Content-Length", "400000"}}}}, 400000, false},
  };
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/framed.exe"}, {"signature", signature_}})));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    route("/framed.exe", c.route);
    const PendingUpdate p = expect_update(check_for_update(updater({base() + "/latest.json"})));
    std::optional<std::uint64_t> total;
    std::size_t received = 0;
    int finished = 0;
    auto release = download_release(
        p, [&](std::size_t n, std::optional<std::uint64_t> t) { received += n, total = t; }, [&] { ++finished; });
    EXPECT_EQ(total, c.total);
    if (!c.whole) {
      ASSERT_FALSE(release.has_value());
      EXPECT_EQ(release.error().kind, UpdateError::Kind::Http);
      EXPECT_TRUE(release.error().text.starts_with("error reading response body: ")) << release.error().text;
      EXPECT_EQ(finished, 0);
      continue;
    }
    ASSERT_TRUE(release.has_value()) << release.error().text;
    EXPECT_EQ(received, release_.size());
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(release->bytes == release_);
    EXPECT_EQ(release->hash, blake2b(release_));
    EXPECT_TRUE(verify_release_signature(p, *release).has_value());
  }
}

TEST_F(UpdateFlow, DeclaredLengthSetsNoLimitAndABoundedReservation) {
  // A truthful length: the body is set aside once, at that length.
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  serve_release();
  PendingUpdate p = expect_update(check_for_update(updater({base() + "/latest.json"})));
  UpdateResult<DownloadedRelease> release;
  EXPECT_EQ(test::largest_allocation_during([&] { release = download_release(p); }), release_.size());
  ASSERT_TRUE(release.has_value()) << release.error().text;
  EXPECT_EQ(release->bytes, release_);

  // A length far beyond any memory, then a short body and the end of the
  // connection: the download fails as a short body, and no more than
  // kMaxBodyReservation was set aside for the declared length.
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/liar.exe"}, {"signature", signature_}})));
  for (const char* declared : {"1000000000000000000", "9223372036854775807", "68719476736"}) {
    SCOPED_TRACE(declared);
    route("/liar.exe", {{"headers", {{"Content-Length", declared}}}, {"body", "MZ short"}});
    p = expect_update(check_for_update(updater({base() + "/latest.json"})));
    std::optional<std::uint64_t> total;
    EXPECT_EQ(test::largest_allocation_during([&] {
                release = download_release(p, [&](std::size_t, std::optional<std::uint64_t> t) { total = t; });
              }),
              kMaxBodyReservation);
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error().kind, UpdateError::Kind::Http);
    EXPECT_EQ(total, std::stoull(declared));  // still told to the progress callback
  }
}

TEST_F(UpdateFlow, NoContentFromTheFirstEndpointEndsTheCheck) {
  route("/a", {{"status", 204}});
  route("/b", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  auto result = check_for_update(updater({base() + "/a", base() + "/b"}));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(targets(), std::vector<std::string>{"/a"});
}

TEST_F(UpdateFlow, UnreachableEndpointsErrorIsRememberedUntilASuccess) {
  const std::string unreachable = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  route("/missing", {{"status", 404}});
  route("/empty", {{"status", 204}});
  route("/good", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));

  // A later non-success answer leaves the transport error in place.
  const UpdateError error = expect_error(check_for_update(updater({unreachable, base() + "/missing"})));
  EXPECT_EQ(error.kind, UpdateError::Kind::Http);
  EXPECT_TRUE(error.text.starts_with("error sending request for url (" + unreachable + "): ")) << error.text;

  auto empty = check_for_update(updater({unreachable, base() + "/empty"}));
  ASSERT_TRUE(empty.has_value()) << empty.error().text;
  EXPECT_FALSE(empty->has_value());

  EXPECT_EQ(expect_update(check_for_update(updater({unreachable, base() + "/good"}))).version, "0.2.0");

  // Only answers outside 200 to 299: nothing to remember.
  EXPECT_EQ(expect_error(check_for_update(updater({base() + "/missing", base() + "/missing"}))).text,
            "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdateFlow, BodyThatIsNotJsonEndsTheCheckAtOnce) {
  route("/html", {{"status", 200}, {"headers", {{"Content-Type", "text/html"}}}, {"body", "<!doctype html><p>Xin chào</p>"}});
  route("/good", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  const UpdateError error = expect_error(check_for_update(updater({base() + "/html", base() + "/good"})));
  EXPECT_EQ(error.kind, UpdateError::Kind::Http);
  EXPECT_TRUE(error.text.starts_with("error decoding response body: ")) << error.text;
  EXPECT_EQ(targets(), std::vector<std::string>{"/html"});
}

TEST_F(UpdateFlow, ManifestThatCannotBeReadIsRememberedAndTheNextEndpointTried) {
  route("/no-version", ok({{"url", base() + "/release.exe"}, {"signature", signature_}}));
  route("/missing", {{"status", 404}});
  route("/good", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));

  EXPECT_EQ(expect_update(check_for_update(updater({base() + "/no-version", base() + "/good"}))).version, "0.2.0");
  const UpdateError error = expect_error(check_for_update(updater({base() + "/no-version", base() + "/missing"})));
  EXPECT_EQ(error.kind, UpdateError::Kind::Json);
  EXPECT_EQ(error.text, "missing field `version`");
}

TEST_F(UpdateFlow, PlatformsWinOverTheFlatForm) {
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/flat.exe"},
                                              {"signature", legacy_signature_},
                                              {"platforms", {{"windows-x86_64-nsis", entry("/nsis.exe")}}}})));
  const PendingUpdate p = expect_update(check_for_update(updater({base() + "/latest.json"})));
  EXPECT_EQ(p.download_url.href(), base() + "/nsis.exe");
  EXPECT_EQ(p.signature, signature_);
}

TEST_F(UpdateFlow, EntriesMatterOnlyForANewerRelease) {
  route("/empty-newer", ok(manifest("0.2.0", {{"platforms", json::object()}})));
  route("/empty-same", ok(manifest("0.1.2", {{"platforms", json::object()}})));
  route("/linux-same", ok(manifest("v0.1.2", {{"platforms", {{"linux-x86_64", entry("/l")}}}})));
  route("/older", ok(manifest("0.1.1", {{"platforms", json::object()}})));
  route("/newer-build", ok(manifest("0.1.2+1", {{"platforms", {{"windows-x86_64", entry("/b")}}}})));

  const UpdateError error = expect_error(check_for_update(updater({base() + "/empty-newer"})));
  EXPECT_EQ(error.kind, UpdateError::Kind::FallbackPlatformsNotFound);
  EXPECT_EQ(error.text,
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
  for (const char* target : {"/empty-same", "/linux-same", "/older"}) {
    SCOPED_TRACE(target);
    auto result = check_for_update(updater({base() + target}));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_FALSE(result->has_value());
  }
  EXPECT_EQ(expect_update(check_for_update(updater({base() + "/newer-build"}))).version, "0.1.2+1");

  // With downgrades allowed, any other version is an update; the same one is not.
  Updater downgrade = updater({base() + "/older"});
  downgrade.settings.allow_downgrades = true;
  EXPECT_EQ(expect_error(check_for_update(downgrade)).kind, UpdateError::Kind::FallbackPlatformsNotFound);
  downgrade = updater({base() + "/empty-same"});
  downgrade.settings.allow_downgrades = true;
  EXPECT_FALSE(check_for_update(downgrade).value().has_value());
}

TEST_F(UpdateFlow, RedirectsAreFollowedAtMostTenInARow) {
  for (int i = 1; i <= 11; ++i) {
    route("/hop/" + std::to_string(i), {{"status", i % 2 ? 302 : 307},
                                        {"headers", {{"Location", "/hop/" + std::to_string(i - 1)}}},
                                        {"body", "moved"}});
  }
  route("/hop/0", ok(manifest("0.2.0", {{"url", base() + "/moved.exe"}, {"signature", signature_}})));
  route("/moved.exe", {{"status", 301}, {"headers", {{"Location", base() + "/release.exe"}}}});
  serve_release();

  const PendingUpdate p = expect_update(check_for_update(updater({base() + "/hop/10"})));
  auto release = download_release(p);
  ASSERT_TRUE(release.has_value()) << release.error().text;
  EXPECT_EQ(release->bytes, release_);  // the redirect's own body is not part of it

  const UpdateError error = expect_error(check_for_update(updater({base() + "/hop/11"})));
  EXPECT_EQ(error.kind, UpdateError::Kind::Http);
  EXPECT_NE(error.text.find("redirect"), std::string::npos) << error.text;
}

TEST_F(UpdateFlow, ManifestRedirectToPlainHttpIsRefused) {
  // The endpoint must be https: a redirect may not take the manifest to plain
  // http, where it could be changed in transit. The release itself is signed,
  // so its download may follow one.
  std::string plain = base();
  plain.replace(0, 5, "http");
  route("/to-plain", {{"status", 302}, {"headers", {{"Location", plain + "/plain.json"}}}});
  const UpdateError error = expect_error(check_for_update(updater({base() + "/to-plain"})));
  EXPECT_EQ(error.kind, UpdateError::Kind::Http);
  // Refused at the redirect, not by a failure of the plain request itself.
  EXPECT_NE(error.text.find("\"http\" not supported"), std::string::npos) << error.text;
}

TEST_F(UpdateFlow, RefusedDownloadReportsStatusAndStandardPhrase) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {403, "`Download request failed with status: 403 Forbidden`"},
      {404, "`Download request failed with status: 404 Not Found`"},
      {599, "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    route("/refused.exe", {{"status", c.status}, {"body", "refused"}});
    route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/refused.exe"}, {"signature", signature_}})));
    const PendingUpdate p = expect_update(check_for_update(updater({base() + "/latest.json"})));
    int chunks = 0, finished = 0;
    auto bytes = download_release(p, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, [&] { ++finished; });
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().kind, UpdateError::Kind::DownloadStatus);
    EXPECT_EQ(bytes.error().text, c.text);
    EXPECT_EQ(chunks + finished, 0);
  }
}

TEST_F(UpdateFlow, TamperedReleaseFailsTheSignatureCheck) {
  route("/tampered.exe", {{"body_file", "tampered.exe"}});
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/tampered.exe"}, {"signature", signature_}})));
  const PendingUpdate p = expect_update(check_for_update(updater({base() + "/latest.json"})));
  auto release = download_release(p);
  ASSERT_TRUE(release.has_value()) << release.error().text;
  auto verified = verify_release_signature(p, *release);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().text, "The signature verification failed");
}

TEST_F(UpdateFlow, ServerCertificateMustBeTrustedAndNameTheHost) {
  const json m = manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}});
  route("/latest.json", ok(m));
  struct Case {
    const char* what;
    int port;
    bool accept_invalid_certs, accept_invalid_hostnames, passes;
  } cases[] = {
      {"trusted", port_, false, false, true},
      {"self-signed", self_signed_port_, false, false, false},
      {"self-signed, certificate check off", self_signed_port_, true, false, true},
      {"another host's certificate", elsewhere_port_, false, false, false},
      {"another host's certificate, host-name check off", elsewhere_port_, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Updater u = updater({base(c.port) + "/latest.json"});
    u.settings.dangerous_accept_invalid_certs = c.accept_invalid_certs;
    u.settings.dangerous_accept_invalid_hostnames = c.accept_invalid_hostnames;
    auto result = check_for_update(u);
    if (c.passes) {
      EXPECT_TRUE(result.has_value() && result->has_value()) << (result ? "no update" : result.error().text);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, UpdateError::Kind::Http);
      EXPECT_TRUE(result.error().text.starts_with("error sending request for url (")) << result.error().text;
    }
  }
}

TEST_F(UpdateFlow, TrustComesFromSslCertFileAndSslCertDir) {
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  const std::string endpoint = base() + "/latest.json";
  // A file that does not hold the test CA: nothing else trusts the server.
  setenv("SSL_CERT_FILE", (dir_ / "self.crt").c_str(), 1);
  auto refused = check_for_update(updater({endpoint}));
  // A folder of hashed names holding the test CA.
  setenv("SSL_CERT_DIR", (dir_ / "certs").c_str(), 1);
  auto through_folder = check_for_update(updater({endpoint}));
  unsetenv("SSL_CERT_DIR");
  setenv("SSL_CERT_FILE", (dir_ / "ca.crt").c_str(), 1);

  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, UpdateError::Kind::Http);
  EXPECT_TRUE(through_folder.has_value()) << through_folder.error().text;
}

TEST_F(UpdateFlow, CredentialsInTheAddressTravelAsBasicAuthorization) {
  route("/private/latest.json", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  const std::string with_credentials = "https://pelro:m%E1%BA%ADt%40kh%E1%BA%A9u@127.0.0.1:" + std::to_string(port_);
  expect_update(check_for_update(updater({with_credentials + "/private/latest.json"})));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["target"], "/private/latest.json");
  // base64 of "pelro:mật@khẩu" in UTF-8
  EXPECT_EQ(seen[0]["headers"]["Authorization"], "Basic " + test::base64("pelro:m\xe1\xba\xad" "t@kh\xe1\xba\xa9u"));

  // A redirect to another origin does not take them along.
  route("/private/moved", {{"status", 302}, {"headers", {{"Location", base(self_signed_port_) + "/landed"}}}});
  route("/landed", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  Updater redirected = updater({with_credentials + "/private/moved"});
  redirected.settings.dangerous_accept_invalid_certs = true;  // the other port's certificate is self-signed
  expect_update(check_for_update(redirected));
  const auto after_redirect = requests();
  ASSERT_EQ(after_redirect.size(), 3u);
  EXPECT_TRUE(after_redirect[1]["headers"].contains("Authorization"));
  EXPECT_EQ(after_redirect[2]["target"], "/landed");
  EXPECT_EQ(after_redirect[2]["port"], 1);
  EXPECT_FALSE(after_redirect[2]["headers"].contains("Authorization"));

  // Neither the request nor an error message carries them in the address.
  const std::string unreachable = "https://pelro:secret@127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  const UpdateError error = expect_error(check_for_update(updater({unreachable})));
  EXPECT_EQ(error.text.find("secret"), std::string::npos) << error.text;
}

TEST_F(UpdateFlow, TemplateVariablesAreFilledInTheRequestedAddress) {
  route("/t/windows/x86_64/0.1.2%2B7?bundle=nsis", {{"status", 204}});
  Updater u = updater({base() + "/t/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}"});
  u.current_version = parse_semver("0.1.2+7").value();
  auto result = check_for_update(u);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(targets(), std::vector<std::string>{"/t/windows/x86_64/0.1.2%2B7?bundle=nsis"});
}

TEST_F(UpdateFlow, ProxyFromTheEnvironmentUnlessSwitchedOff) {
  route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy_port_)).c_str(), 1);
  auto through_proxy = check_for_update(updater({base() + "/latest.json"}));
  Updater direct = updater({base() + "/latest.json"});
  direct.no_proxy = true;
  auto without_proxy = check_for_update(direct);
  unsetenv("https_proxy");

  EXPECT_TRUE(through_proxy.has_value() && through_proxy->has_value());
  EXPECT_TRUE(without_proxy.has_value() && without_proxy->has_value());
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);  // CONNECT, then the request through it, then the direct one
  EXPECT_EQ(seen[0].value("connect", ""), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(targets().size(), 2u);
}

// A ZIP release whose installer, PELRO-setup.exe, is a shell script that
// records its run in the folder $PELRO_TEST_MARKS, padded with `padding`
// bytes of comment lines; served at `target` with its minisign signature.
std::string zip_release(const fs::path& dir, const std::string& name, std::size_t padding) {
  const std::string script =
      "import sys, zipfile\n"
      "out, padding = sys.argv[1], int(sys.argv[2])\n"
      "body = '#!/bin/sh\\n: > \"$PELRO_TEST_MARKS/$$\"\\nexit 0\\n'\n"
      "line = '# ' + 'abcdefghijklmnopqrstuvwxyz0123456789' * 2 + '\\n'\n"
      "body += line * (padding // len(line) + 1)\n"
      "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    info = zipfile.ZipInfo('PELRO-setup.exe')\n"
      "    info.create_system = 3\n"
      "    info.external_attr = 0o100755 << 16\n"
      "    info.compress_type = zipfile.ZIP_DEFLATED\n"
      "    z.writestr(info, body)\n";
  EXPECT_EQ(test::run({PELRO_PYTHON, "-c", script, (dir / name).string(), std::to_string(padding)}), 0);
  return test::base64(test::minisign_sign(dir / name));
}

// The whole flow as the update command runs it: check, download, signature,
// installer start. Returns the reply the page would get ("loi: " and the
// error's text); on success the process has ended.
std::string update_reply(const Updater& updater) {
  auto pending = check_for_update(updater);
  if (!pending) return "loi: " + pending.error().text;
  if (!*pending) return "khong";
  auto release = download_release(**pending);
  if (!release) return "loi: " + release.error().text;
  if (auto verified = verify_release_signature(**pending, *release); !verified) return "loi: " + verified.error().text;
  return "loi: " + install_release(**pending, std::move(release->bytes)).text;
}

std::size_t count_entries(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

// Waits, with a bound, for `condition`.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A tmpfs of `size` mounted on `folder` for the test's life (needs root).
class Tmpfs {
 public:
  Tmpfs(const fs::path& folder, const std::string& size) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

class UpdateInstall : public UpdateFlow {
 protected:
  void SetUp() override {
    UpdateFlow::SetUp();
    work_ = test::make_temp_dir("update-install");
    marks_ = work_ / "marks";
    fs::create_directories(marks_);
    setenv("PELRO_TEST_MARKS", marks_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }
  // Serves a signed ZIP release of about `size` bytes unpacked as 0.2.0.
  void serve_zip_release(std::size_t size) {
    const std::string signature = zip_release(dir_, "release.zip", size);
    route("/release.zip", {{"body_file", "release.zip"}});
    route("/latest.json", ok(manifest("0.2.0", {{"url", base() + "/release.zip"}, {"signature", signature}})));
  }
  fs::path work_, marks_;
};

// A temporary folder on a small tmpfs: the installer's write fails with the
// system's ENOSPC text, nothing is started, and nothing stays. The retry on a
// larger one installs, once.
TEST_F(UpdateInstall, FullTemporaryFolderFailsTheUpdateAndTheRetryInstalls) {
  serve_zip_release(6 << 20);
  const fs::path small = work_ / "small", large = work_ / "large";
  Tmpfs small_fs(small, "4m"), large_fs(large, "16m");
  if (!small_fs.mounted() || !large_fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (not root?)";

  setenv("TMPDIR", small.c_str(), 1);
  int hook_runs = 0;
  Updater u = updater({base() + "/latest.json"});
  u.pre_exit_hook = [&] { ++hook_runs; };
  const std::string reply = update_reply(u);
  EXPECT_TRUE(reply.starts_with("loi: ")) << reply;
  EXPECT_TRUE(reply.ends_with(": No space left on device (os error 28)")) << reply;
  EXPECT_EQ(hook_runs, 0);
  EXPECT_EQ(count_entries(small), 0u) << "the failed attempt left something behind";
  EXPECT_EQ(count_entries(marks_), 0u) << "an installer ran";

  // Again on the same small folder: the first attempt's leftovers do not make it worse.
  EXPECT_TRUE(update_reply(u).ends_with(": No space left on device (os error 28)"));
  EXPECT_EQ(count_entries(small), 0u);

  setenv("TMPDIR", large.c_str(), 1);
  EXPECT_EXIT(update_reply(updater({base() + "/latest.json"})), testing::ExitedWithCode(0), "");
  ASSERT_TRUE(wait_until([&] { return count_entries(marks_) > 0; })) << "the installer did not run";
  EXPECT_EQ(count_entries(marks_), 1u);
  ASSERT_EQ(count_entries(large), 1u);
  const fs::path folder = fs::directory_iterator(large)->path();
  EXPECT_TRUE(folder.filename().string().starts_with("PELRO-0.2.0-updater-")) << folder;
  EXPECT_GE(fs::file_size(folder / "PELRO-setup.exe"), std::uintmax_t{6} << 20);
}

// Two updates that reach the installer start together: the first holds the
// start until the second is waiting there, then starts its installer, and
// the process ends with exactly one installer started and one update folder.
// If the first attempt fails instead, the second goes on and installs.
TEST_F(UpdateInstall, TwoUpdatesFinishingTogetherStartOneInstaller) {
  serve_zip_release(64 << 10);
  const fs::path tmp = work_ / "tmp";
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);

  const auto both = [&](bool first_fails) {
    std::atomic<int> holders{0};
    Updater u = updater({base() + "/latest.json"});
    // Runs in whichever task got through the gate: it waits until the other
    // one stands at the gate. A first attempt that is to fail loses its
    // folder's installer, so that its start fails.
    u.pre_exit_hook = [&] {
      if (holders.fetch_add(1) != 0) return;  // the second task, after a failed first one
      if (!wait_until([] { return installer_start_gate().waiting() == 1; })) _exit(3);
      if (first_fails) {
        for (const auto& entry : fs::directory_iterator(tmp)) fs::remove(entry.path() / "PELRO-setup.exe");
      }
    };
    std::vector<std::string> replies(2);
    std::thread a([&] { replies[0] = update_reply(u); });
    std::thread b([&] { replies[1] = update_reply(u); });
    a.join();
    b.join();
    // Only reached when no installer started.
    fprintf(stderr, "replies: %s | %s\n", replies[0].c_str(), replies[1].c_str());
    _exit(4);
  };
  EXPECT_EXIT(both(false), testing::ExitedWithCode(0), "");
  ASSERT_TRUE(wait_until([&] { return count_entries(marks_) > 0; })) << "no installer ran";
  EXPECT_EQ(count_entries(tmp), 1u) << "the second update made a folder";
  EXPECT_EQ(count_entries(marks_), 1u);

  fs::remove_all(tmp);
  fs::create_directories(tmp);
  fs::remove_all(marks_);
  fs::create_directories(marks_);
  EXPECT_EXIT(both(true), testing::ExitedWithCode(0), "");
  ASSERT_TRUE(wait_until([&] { return count_entries(marks_) > 0; })) << "the second update did not install";
  EXPECT_EQ(count_entries(tmp), 1u) << "the failed first attempt left its folder";
  EXPECT_EQ(count_entries(marks_), 1u);
}

// A 64 MiB manifest, with and without a declared length: the endpoint fails
// with the bound's error as soon as the bound is passed, having cost no more
// memory than the bound, and the next endpoint is tried.
TEST_F(UpdateFlow, OversizedManifestFailsWithTheBoundAndTheNextEndpointIsTried) {
  {
    std::ofstream big(dir_ / "big.json", std::ios::binary);
    big << "{\"version\": \"0.2.0\", \"url\": \"" << base() << "/release.exe\", \"signature\": \"" << signature_
        << "\", \"notes\": \"";
    const std::string piece(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) big << piece;
    big << "\"}";
  }
  route("/chunked.json", {{"body_file", "big.json"}, {"chunked", true}});
  route("/declared.json", {{"body_file", "big.json"}});
  route("/good", ok(manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}})));
  route("/missing", {{"status", 404}});

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (const char* target : {"/chunked.json", "/declared.json"}) {
    SCOPED_TRACE(target);
    const UpdateError error = expect_error(check_for_update(updater({base() + target, base() + "/missing"})));
    EXPECT_EQ(error.kind, UpdateError::Kind::Http);
    EXPECT_EQ(error.text, "error reading response body: the body of " + base() + target +
                              " is larger than 1048576 bytes, the most this request takes");
    EXPECT_EQ(expect_update(check_for_update(updater({base() + target, base() + "/good"}))).version, "0.2.0");
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Peak resident memory (KiB) grew by far less than the body's 64 MiB: at
  // most half of it, which leaves room for AddressSanitizer's quarantine
  // (about 25 MiB there, where freed blocks are not reused).
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
}

// A manifest just under the bound is read, one just over it is not.
TEST_F(UpdateFlow, ManifestBoundIsExact) {
  const json m = manifest("0.2.0", {{"url", base() + "/release.exe"}, {"signature", signature_}});
  std::string text = m.dump();
  text.insert(text.size() - 1, std::string(kMaxManifestBytes - text.size(), ' '));
  ASSERT_EQ(text.size(), kMaxManifestBytes);
  route("/at-bound", {{"status", 200}, {"body", text}});
  route("/past-bound", {{"status", 200}, {"body", text + " "}, {"chunked", true}});
  EXPECT_EQ(expect_update(check_for_update(updater({base() + "/at-bound"}))).version, "0.2.0");
  EXPECT_EQ(expect_error(check_for_update(updater({base() + "/past-bound"}))).kind, UpdateError::Kind::Http);
}

}  // namespace
}  // namespace pelro
