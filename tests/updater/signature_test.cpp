// The minisign check of a release, against signatures that the real minisign
// tool makes at test time with the test keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "support.h"
#include "updater/verify.h"

namespace pelro {
namespace {

using test::base64;

using test::unbase64;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + std::string(end);
  return out;
}

class Signature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = test::make_temp_dir("signature");
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7919 + (i >> 5)) & 0xFF);
    release_ = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    const auto file = dir_ / "PELRO_0.2.0_x64-setup.exe";
    test::write_file(file, bytes);
    prehashed_ = test::minisign_sign(file);
    legacy_ = test::minisign_sign(file, {.legacy = true});
    versioned_ = test::minisign_sign(file, {.trusted_comment = "timestamp:1700000000\tfile:PELRO_0.2.0_x64-setup.exe\tversion:0.2.0"});
    other_key_ = test::minisign_sign(file, {.key = "other"});
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(dir_);
  }

  static PendingUpdate pending(const std::string& signature_file, const std::string& version = "0.2.0") {
    PendingUpdate p;
    p.version = version;
    p.signature = base64(signature_file);
    p.settings.pubkey = test::pubkey_setting("release");
    return p;
  }

  static UpdateResult<void> verify(const PendingUpdate& p) { return verify_release_signature(p, release_); }

  static void expect_error(const UpdateResult<void>& r, UpdateError::Kind kind, const std::string& text) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, kind);
    EXPECT_EQ(r.error().text, text);
  }

  static inline std::filesystem::path dir_;
  static inline std::vector<std::uint8_t> release_;
  static inline std::string prehashed_, legacy_, versioned_, other_key_;
};

TEST_F(Signature, PrehashedAndLegacySignaturesOfTheSameFileVerify) {
  ASSERT_TRUE(lines_of(prehashed_)[1].starts_with("RUS"));  // "ED": the BLAKE2b hash was signed
  ASSERT_TRUE(lines_of(legacy_)[1].starts_with("RWS"));     // "Ed": the bytes were signed
  for (const std::string* file : {&prehashed_, &legacy_, &versioned_}) {
    auto r = verify(pending(*file));
    EXPECT_TRUE(r.has_value()) << r.error().text;
  }
}

TEST_F(Signature, CrlfLineEndsVerifyLikeLf) {
  PendingUpdate p = pending(join_lines(lines_of(versioned_), "\r\n"));
  p.settings.pubkey = base64(join_lines(lines_of(test::read_file(test::key_path("release", "pub"))), "\r\n"));
  auto r = verify(p);
  EXPECT_TRUE(r.has_value()) << r.error().text;
}

TEST_F(Signature, AnotherKeyIsRefusedBeforeAnyArithmetic) {
  expect_error(verify(pending(other_key_)), UpdateError::Kind::SignatureInvalid,
               "The signature was created with a different key than the one provided");
  // The same key id with garbage signature bytes still reports the key.
  auto lines = lines_of(other_key_);
  std::string raw = unbase64(lines[1]);
  for (std::size_t i = 10; i < raw.size(); ++i) raw[i] = 0;
  lines[1] = base64(raw);
  expect_error(verify(pending(join_lines(lines))), UpdateError::Kind::SignatureInvalid,
               "The signature was created with a different key than the one provided");
}

TEST_F(Signature, ChangedReleaseByteOrTrustedCommentFails) {
  for (const std::string* file : {&prehashed_, &legacy_}) {
    std::vector<std::uint8_t> changed = release_;
    changed[123456] ^= 0x01;
    auto r = verify_release_signature(pending(*file), changed);
    expect_error(r, UpdateError::Kind::SignatureInvalid, "The signature verification failed");

    auto lines = lines_of(*file);
    lines[2].back() = lines[2].back() == 'x' ? 'y' : 'x';
    expect_error(verify(pending(join_lines(lines))), UpdateError::Kind::SignatureInvalid,
                 "The signature verification failed");
  }
  // A version added to the comment after signing cannot pass either.
  auto lines = lines_of(prehashed_);
  lines[2] += "\tversion:0.2.0";
  expect_error(verify(pending(join_lines(lines))), UpdateError::Kind::SignatureInvalid,
               "The signature verification failed");
}

TEST_F(Signature, SignedVersionIsComparedWithTheAnnouncedOne) {
  EXPECT_TRUE(verify(pending(versioned_, "0.2.0")).has_value());
  expect_error(verify(pending(versioned_, "0.2.1")), UpdateError::Kind::SignedVersionMismatch,
               "The update was signed for version 0.2.0 but the update endpoint announced version 0.2.1. The "
               "endpoint response may have been tampered with to force installing a different release.");
  // minisign's own comment names no version: fine unless a version is required.
  PendingUpdate p = pending(prehashed_);
  p.settings.require_signed_version = true;
  expect_error(verify(p), UpdateError::Kind::SignedVersionMissing,
               "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
               "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
}

TEST_F(Signature, MalformedFilesAreInvalidEncodingOrUnsupported) {
  const std::string invalid = "Invalid encoding in minisign data";
  const std::string unsupported = "This signature algorithm is not supported by this implementation";
  const auto sig = lines_of(prehashed_);
  const auto key = lines_of(test::read_file(test::key_path("release", "pub")));
  auto with_line = [](std::vector<std::string> lines, std::size_t i, std::string value) {
    lines[i] = std::move(value);
    return join_lines(lines);
  };
  auto with_algorithm = [&](const std::string& line, std::string_view algorithm) {
    std::string raw = unbase64(line);
    raw.replace(0, 2, algorithm);
    return base64(raw);
  };
  struct Case {
    const char* what;
    std::string signature_file;
    std::string pubkey_file;
    std::string text;
  } cases[] = {
      {"signature of three lines", join_lines({sig[0], sig[1], sig[2]}), join_lines(key), invalid},
      {"signature line not base64", with_line(sig, 1, sig[1] + "!"), join_lines(key), invalid},
      {"signature one byte short", with_line(sig, 1, base64(unbase64(sig[1]).substr(1))), join_lines(key), invalid},
      {"comment without its prefix", with_line(sig, 2, "trusted comment:" + sig[2].substr(17)), join_lines(key),
       invalid},
      {"global signature too long", with_line(sig, 3, base64(unbase64(sig[3]) + "x")), join_lines(key), invalid},
      {"public key of one line", join_lines(sig), join_lines({key[0]}), invalid},
      {"public key too short", join_lines(sig), with_line(key, 1, base64(unbase64(key[1]).substr(2))), invalid},
      {"signature algorithm Ex", with_line(sig, 1, with_algorithm(sig[1], "Ex")), join_lines(key), unsupported},
      {"signature algorithm ed", with_line(sig, 1, with_algorithm(sig[1], "ed")), join_lines(key), unsupported},
      {"key algorithm Fd", join_lines(sig), with_line(key, 1, with_algorithm(key[1], "Fd")), unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PendingUpdate p = pending(c.signature_file);
    p.settings.pubkey = base64(c.pubkey_file);
    expect_error(verify(p), UpdateError::Kind::SignatureInvalid, c.text);
  }
}

TEST_F(Signature, SignatureThatIsNotBase64OrNotTextKeepsTheDecodersMessage) {
  PendingUpdate p = pending(prehashed_);
  p.signature = "not base64!";
  auto r = verify(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Base64);

  p.signature = base64("untrusted comment: x\n\xff\xfe\n");
  expect_error(verify(p), UpdateError::Kind::SignatureNotText,
               "The signature " + p.signature +
                   " could not be decoded, please check if it is a valid base64 string. The signature must be the "
                   "contents of the signature file that the packaging tool writes, given as a string.");
}

TEST(Base64Text, DecodesOnlyCanonicalPaddedStandardBase64OfUtf8) {
  struct Case {
    std::string input;
    std::optional<std::string> text;  // nullopt: a base64 error
  } cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGVsbA==", "hell"},
      {"4pyTIMSR", "✓ đ"},
      {"aGVsbG8", std::nullopt},     // padding is required
      {"aGVsbA=", std::nullopt},
      {"aGVsbA===", std::nullopt},
      {"aGVs bG8=", std::nullopt},   // no blanks
      {"aGVsbG8=\n", std::nullopt},  // no line ends
      {"aGVsbB==", std::nullopt},    // bits after the end of the data
      {"a=Vs", std::nullopt},
      {"-_-_", std::nullopt},        // the URL-safe alphabet is not this one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = decode_base64_text(c.input);
    if (c.text) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, UpdateError::Kind::Base64);
      EXPECT_TRUE(r.error().text.starts_with("invalid base64: ")) << r.error().text;
    }
  }
  // Decodable, but not UTF-8: overlong form, surrogate, truncated sequence, beyond U+10FFFF.
  for (std::string bytes : {"\xc0\x80", "\xed\xa0\x80", "ok\xe2\x9c", "\xf4\x90\x80\x80"}) {
    auto r = decode_base64_text(base64(bytes));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UpdateError::Kind::SignatureNotText);
  }
}

TEST(SignedVersion, FindsTheVersionFieldAndComparesIt) {
  const auto mismatch = [](const char* signed_as, const char* announced) {
    return "The update was signed for version " + std::string(signed_as) +
           " but the update endpoint announced version " + announced +
           ". The endpoint response may have been tampered with to force installing a different release.";
  };
  struct Case {
    const char* comment;
    const char* announced;
    bool required;
    std::optional<std::string> error;  // nullopt: passes
  } cases[] = {
      {"timestamp:1700000000\tfile:PELRO_0.2.0_x64-setup.exe", "0.2.0", false, {}},
      {"timestamp:1700000000\tfile:PELRO_0.2.0_x64-setup.exe\tversion:0.2.0", "0.2.0", false, {}},
      {"timestamp:1700000000\tfile:PELRO_0.2.0_x64-setup.exe\tversion:0.2.0", "0.2.1", false,
       mismatch("0.2.0", "0.2.1")},
      {"version:0.2.0\ttimestamp:1700000000", "0.2.0", true, {}},
      {"version:v0.2.0", "0.2.0", false, {}},
      {"version:0.2.0", "vv0.2.0", false, {}},
      {"version:0.2.0", "0.2.0+1", false, mismatch("0.2.0", "0.2.0+1")},  // build metadata counts
      {"version:0.2.0-rc.1", "0.2.0", false, mismatch("0.2.0-rc.1", "0.2.0")},
      {"version:0.2.0\tversion:0.3.0", "0.2.0", false, {}},               // the first field wins
      {"version:latest", "latest", false, {}},                             // unparsable: same text
      {"version:vlatest", "latest", false, mismatch("vlatest", "latest")},
      {"version:", "0.2.0", false, mismatch("", "0.2.0")},
      {"Version:0.3.0\txversion:0.3.0\t version:0.3.0", "0.2.0", false, {}},  // none of these is the field
      {"", "0.2.0", true,
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
       "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto r = check_signed_version(c.comment, c.announced, c.required);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << r.error().text;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, *c.error);
    }
  }
}

}  // namespace
}  // namespace pelro
