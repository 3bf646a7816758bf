/*
 * Tests parse_semver and SemVer::to_string. Valid texts must parse into the expected major, minor,
 * patch, pre-release and build identifiers, and must print back byte for byte. Invalid texts must
 * fail with an error that starts with 'invalid semantic version "' and names the fault. The cases
 * cover leading zeros, empty identifiers, disallowed characters and raw bytes, and numbers one
 * past the 64-bit maximum.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelro {
namespace {

using Ids = std::vector<std::string>;

// One accepted version: its text and the parts parse_semver must give for it, with pre-release and
// build held as lists of the dot-separated identifiers.
struct ValidCase {
  const char* text;
  std::uint64_t major, minor, patch;
  Ids pre, build;
};

TEST(SemVer, ParsesValidVersionsAndWritesThemBackUnchanged) {
  const ValidCase cases[] = {
      {"0.1.2", 0, 1, 2, {}, {}},
      {"1.0.0-beta.2+7", 1, 0, 0, {"beta", "2"}, {"7"}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0-0A.00a", 1, 0, 0, {"0A", "00a"}, {}},  // not numeric: leading zeros allowed
      {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},  // build metadata may have them
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"18446744073709551615.0.18446744073709551615", 18446744073709551615u, 0,
       18446744073709551615u, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_semver(c.text);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    // Printing the parsed value must return the input exactly, so identifiers keep their order and
    // any leading zeros that were allowed, such as in "001" or "00a".
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, WritesBuildMetadataWithoutPreRelease) {
  // Built directly with an empty pre-release list, so to_string must write no '-' at all and join
  // the build identifiers with '.' after '+'.
  const SemVer v{3, 0, 1, {}, {"b", "9"}};
  EXPECT_EQ(v.to_string(), "3.0.1+b.9");
}

TEST(SemVer, RefusesTextOutsideTheGrammarWithAClearMessage) {
  struct Case {
    std::string text;
    const char* message_part;
  };
  // Each message part only has to appear somewhere in the error. "v1.2.3", " 1.2.3" and "-1.2.3"
  // all fail at the first character, where the major number is still empty.
  const Case cases[] = {
      {"", "major version is empty"},
      {"1", "expected '.' after the major version"},
      {"1.2", "expected '.' after the minor version"},
      {"1.2.", "patch version is empty"},
      {"1.2.3.4", "unexpected character '.'"},
      {"v1.2.3", "major version is empty"},
      {" 1.2.3", "major version is empty"},
      {"1.2.3 ", "unexpected character ' '"},
      {"1.2.3\n", "byte 0x0A"},
      {"01.2.3", "leading zero"},
      {"1.02.3", "leading zero"},
      {"1.2.00", "leading zero"},
      {"1.2.3-01", "leading zero"},
      {"1.2.3-beta.007", "leading zero"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "empty pre-release identifier"},
      {"1.2.3-a.", "empty pre-release identifier"},
      {"1.2.3-+b", "empty pre-release identifier"},
      {"1.2.3+", "empty build metadata identifier"},
      {"1.2.3+a..b", "empty build metadata identifier"},
      {"1.2.3+a+b", "unexpected character '+'"},
      {"1.2.3-a_b", "unexpected character '_'"},
      {"1.2.3-\xc3\xa9", "byte 0xC3"},
      {"-1.2.3", "major version is empty"},
      {"1.-2.3", "minor version is empty"},
      {"18446744073709551616.0.0", "does not fit in 64 bits"},
      {"0.0.99999999999999999999", "does not fit in 64 bits"},
      {std::string("1.2.3\0", 6), "byte 0x00"},
  };
  // The last case is built with an explicit length of 6, so the trailing NUL byte stays part of
  // the text instead of ending it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_semver(c.text);
    // If parsing unexpectedly succeeds, the printed value shows what the text was read as.
    ASSERT_FALSE(v.has_value()) << v->to_string();
    EXPECT_NE(v.error().find(c.message_part), std::string::npos) << v.error();
    // rfind starting at position 0 checks for a prefix: it returns 0 only when the error begins
    // with that text.
    EXPECT_EQ(v.error().rfind("invalid semantic version \"", 0), 0u) << v.error();
  }
}

}  // namespace
}  // namespace pelro
