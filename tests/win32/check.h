// A minimal check for the test programs that run under wine (no test framework
// in the cross build): CHECK(cond) counts and reports each failed condition.
#pragma once

#include <cstdio>

namespace pelro::test {

inline int failures = 0;

inline void check(bool ok, const char* what, int line) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAILED line %d: %s\n", line, what);
  }
}

}  // namespace pelro::test

#define CHECK(cond) ::pelro::test::check((cond), #cond, __LINE__)
