#include "context/permissions.h"

namespace pelro {

bool WildcardPattern::matches(std::string_view label) const {
  // Greedy match with one backtrack point: on a mismatch after a '*', let that
  // '*' swallow one more character and try again. Linear in practice, and
  // O(pattern * label) at worst, with no recursion.
  const std::string_view pattern = text_;
  std::size_t p = 0, s = 0;
  std::size_t star = std::string_view::npos, star_s = 0;
  while (s < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[s]) &&
        pattern[p] != '*') {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_s = s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace pelro
