// Parameter texts and the arguments the system's command-line parser makes of
// them. The posix build checks its splitter against the expected lists; the
// Windows build checks both its splitter and the system's parser against them.
#pragma once

#include <string>
#include <vector>

namespace pelro::test {

struct SplitCase {
  std::string text;
  std::vector<std::string> args;
};

inline const std::vector<SplitCase>& split_cases() {
  static const std::vector<SplitCase> cases = {
      {"", {}},
      {"  \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {" \ta\t ", {"a"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"\" x", {"", "x"}},
      {"x \"\"", {"x", ""}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\\")", {R"(a\)"}},
      {R"("a b\\" c)", {R"(a b\)", "c"}},
      {R"(end\ x)", {R"(end\)", "x"}},
      {R"("a""b")", {R"(a"b)"}},
      {R"("a"""b")", {R"(a"b)"}},
      {R"(x"y z"w)", {"xy zw"}},
      {R"("unterminated arg)", {"unterminated arg"}},
      {R"(a")", {"a"}},
      {R"("""")", {R"(")"}},
      {R"("""a b""")", {R"("a)", R"(b")"}},
      {R"(\\server\share\)", {R"(\\server\share\)"}},
      {"Ti\xE1\xBA\xBFng \"Vi\xE1\xBB\x87t Nam\"", {"Ti\xE1\xBA\xBFng", "Vi\xE1\xBB\x87t Nam"}},
      {"/P /UPDATE /R /ARGS --x \"a b\" \"/c\"", {"/P", "/UPDATE", "/R", "/ARGS", "--x", "a b", "/c"}},
  };
  return cases;
}

}  // namespace pelro::test
