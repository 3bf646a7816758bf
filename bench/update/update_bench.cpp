// The update library's driver for the update benchmark: one self-update
// through the updater library's calls in the order the `cap_nhat` command
// makes them (check, download, signature check, installer start), with a
// stand-in installer. No window and no run time: only the update path. Prints, one "name value" pair a line:
//   idle_rss_kib  resident memory before the update starts
//   start_ns      wall-clock time just before the manifest request
//   check_s, download_s, verify_s  how long each step took
// then the installer start ends the process (exit code 0), or an error is
// printed and the exit code is 1.
//
// usage: update_bench ENDPOINT PUBKEY_SETTING INSTALLER
//
// With --touch BYTES instead, it measures the floor that holding a release
// in memory sets: a buffer of that size set aside as the download sets its
// own aside, then filled once (touch_s), the first touch of fresh memory.
#include <cstdio>
#include <cstring>
#include <vector>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/verify.h"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

long long now_ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int fail(const pelro::UpdateError& error) {
  std::printf("error %s\n", error.text.c_str());
  return 1;
}

}  // namespace

int touch(std::size_t size) {
  const long long start = now_ns(CLOCK_MONOTONIC);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(size);
  pelro::platform::prefer_large_pages(buffer.data(), buffer.capacity());
  buffer.resize(size, 0x5A);
  std::printf("touch_s %.6f\n", static_cast<double>(now_ns(CLOCK_MONOTONIC) - start) / 1e9);
  return buffer[size / 2] == 0x5A ? 0 : 1;
}

int main(int argc, char** argv) {
  using namespace pelro;
  if (argc == 3 && std::strcmp(argv[1], "--touch") == 0) return touch(std::stoull(argv[2]));
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ENDPOINT PUBKEY_SETTING INSTALLER\n", argv[0]);
    return 2;
  }
  Updater updater;
  updater.endpoints.push_back(parse_url(argv[1]).value());
  updater.settings.endpoints = updater.endpoints;
  updater.settings.pubkey = argv[2];
  updater.current_version = parse_semver("0.1.2").value();
  updater.app_name = "PELRO";
  updater.current_args = {argv[0]};
  const std::string installer = argv[3];

  std::printf("idle_rss_kib %ld\nstart_ns %lld\n", resident_kib(), now_ns(CLOCK_REALTIME));
  auto lap = [last = now_ns(CLOCK_MONOTONIC)](const char* name) mutable {
    const long long now = now_ns(CLOCK_MONOTONIC);
    std::printf("%s %.6f\n", name, static_cast<double>(now - last) / 1e9);
    last = now;
  };

  auto pending = check_for_update(updater);
  if (!pending) return fail(pending.error());
  if (!*pending) return fail({UpdateError::Kind::ReleaseNotFound, "no update offered"});
  const PendingUpdate& update = **pending;
  lap("check_s");
  auto release = download_release(update, {}, {});
  if (!release) return fail(release.error());
  lap("download_s");
  if (auto verified = verify_release_signature(update, *release); !verified) return fail(verified.error());
  lap("verify_s");
  // The process ends here when the stand-in installer has started.
  std::fflush(stdout);
  return fail(install_release(update, std::move(release->bytes), installer));
}
