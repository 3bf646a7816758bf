#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pelro {
namespace {

TEST(Utf8Test, ValidityAndReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"Ti\xE1\xBA\xBFng", "Ti\xE1\xBA\xBFng"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\x80", r + r},               // overlong
      {"\xED\xA0\x80", r + r + r},       // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"a\xE2\x82" "b", "a" + r + "b"},  // truncated: one replacement
      {"\xE2\x82", r},
      {"\xFF", r},
      // Runs of ASCII are skipped eight bytes at a time: what follows them,
      // or straddles the end of such a run, is still checked.
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"abcdefgh\xFF", "abcdefgh" + r},
      {"abcdefg\xC3\xA9xyzabcd", "abcdefg\xC3\xA9xyzabcd"},
      {"abcdefg\xC3" "abcdefgh", "abcdefg" + r + "abcdefgh"},
      {"abcdefghijklmno\xE2\x82", "abcdefghijklmno" + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_valid_utf8(in), out) << testing::PrintToString(in);
    EXPECT_EQ(is_valid_utf8(in), in == out) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace pelro
