// The update order of versions: which release counts as newer than the
// running launcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/semver.h"

namespace pelro {
namespace {

SemVer v(const std::string& text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed.value_or(SemVer{});
}

// Every version is newer than each one before it and not newer than itself or
// any one after it: a single list checks the order, its strictness and its
// transitivity at once.
TEST(UpdateOrder, AscendingListIsStrictlyOrdered) {
  const std::vector<std::string> ascending = {
      "0.0.0",
      "0.1.1",
      "0.1.2-0",
      "0.1.2-9",
      "0.1.2-10",                    // numeric identifiers by value, not text
      "0.1.2-99999999999999999999",  // beyond 64 bits, still by value
      "0.1.2-A",                     // numeric below alphanumeric; ASCII order
      "0.1.2-alpha",
      "0.1.2-alpha.1",               // a longer list of equal identifiers is greater
      "0.1.2-alpha.beta",
      "0.1.2-beta",
      "0.1.2-beta.2",
      "0.1.2-beta.11",
      "0.1.2-rc.1",
      "0.1.2-rc.1+zzz",              // build counts after the pre-release
      "0.1.2",                       // no pre-release beats any pre-release with any build
      "0.1.2+0",                     // any build beats no build
      "0.1.2+00",                    // equal value: more leading zeros is greater
      "0.1.2+1",
      "0.1.2+1.0",
      "0.1.2+1.a",
      "0.1.2+01",
      "0.1.2+9",
      "0.1.2+10",
      "0.1.2+0010",
      "0.1.2+1a",                    // digits only below anything else
      "0.1.2+A",
      "0.1.2+a",
      "0.1.2+a-b",
      "0.1.2+b",
      "0.1.3-beta",
      "0.1.3",
      "0.1.10",
      "0.2.0",
      "0.10.0",
      "1.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[j] + " against " + ascending[i]);
      EXPECT_EQ(is_newer_version(v(ascending[j]), v(ascending[i])), j > i);
      EXPECT_EQ(compare_update_order(v(ascending[j]), v(ascending[i])), j <=> i);
    }
  }
}

TEST(UpdateOrder, NamedExamples) {
  EXPECT_TRUE(is_newer_version(v("0.1.2+1"), v("0.1.2")));
  EXPECT_TRUE(is_newer_version(v("0.1.3-beta"), v("0.1.2")));
  EXPECT_FALSE(is_newer_version(v("0.1.3-beta"), v("0.1.3")));
  EXPECT_FALSE(is_newer_version(v("0.1.2"), v("0.1.2")));
  EXPECT_FALSE(is_newer_version(v("0.1.2-rc.1+build.7"), v("0.1.2-rc.1+build.7")));
}

}  // namespace
}  // namespace pelro
