/*
 * Checks WildcardPattern against labels. A table of pattern, label and expected result covers
 * exact, case and length mismatches, '*' matching any run including an empty one, '?' matching
 * exactly one character, and empty patterns. A second test runs many stars against a
 * 10,000-character label and requires the match to finish.
 */
#include "context/permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace pelro {
namespace {

TEST(WildcardPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},   {"main", "Main", false},   {"main", "MAIN", false},
      {"main", "main2", false}, {"main", "mai", false},    {"main", "", false},
      {"main", " main", false}, {"", "", true},            {"", "x", false},
      {"*", "", true},          {"*", "any label", true},  {"**", "", true},
      {"m*n", "main", true},    {"m*n", "mn", true},       {"m*n", "mainx", false},
      {"*-*", "a-b", true},     {"*-*", "ab", false},      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false}, {"*a", "bbba", true},    {"*a*a", "aXa", true},
      {"?", "", false},         {"?", "x", true},          {"?", "xy", false},
      {"ma?n", "main", true},   {"ma?n", "man", false},    {"win-*", "win-7", true},
      {"win-*", "Win-7", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardPattern(c.pattern).matches(c.label), c.match)
        << '"' << c.pattern << "\" vs \"" << c.label << '"';
  }
}

TEST(WildcardPattern, ManyStarsAgainstALongLabelDoNotBlowUp) {
  const std::string label(10000, 'a');
  // The label holds no 'b', so every placement of the ten stars fails. That is the case where a
  // matcher that backtracks through placements does the most work.
  EXPECT_FALSE(WildcardPattern("*a*a*a*a*a*a*a*a*a*a*b").matches(label));
  EXPECT_TRUE(WildcardPattern("*a*a*a*a*a*a*a*a*a*a").matches(label));
}

}  // namespace
}  // namespace pelro
