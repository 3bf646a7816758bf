// Archive entry names and whether the extraction refuses them. The posix build
// checks the name check against this table; the Windows build (under wine)
// checks it too, and checks that Windows' own path rules agree on each name.
#pragma once

#include <string>
#include <vector>

namespace pelro::test {

struct EntryNameCase {
  std::string name;
  bool refused;
};

inline const std::vector<EntryNameCase>& entry_name_cases() {
  static const std::vector<EntryNameCase> cases = {
      // Inside the folder.
      {"setup.exe", false},
      {"sub/inner.msi", false},
      {"sub\\inner.msi", false},
      {"dir/", false},
      {"a/./b.txt", false},
      {"..setup.exe", false},
      {"setup..exe", false},
      {"a/..b/c", false},
      {"a\\b..\\c", false},
      {"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t.txt", false},
      // Empty.
      {"", true},
      // Rooted: a leading separator of either kind.
      {"/etc/passwd", true},
      {"\\Windows\\evil.exe", true},
      // UNC and device paths.
      {"\\\\host\\share\\evil.exe", true},
      {"//host/share/evil.exe", true},
      {"\\\\?\\C:\\evil.exe", true},
      {"\\\\.\\C:\\evil.exe", true},
      // Drive paths, absolute and drive-relative.
      {"C:\\evil.exe", true},
      {"c:/evil.exe", true},
      {"C:evil.exe", true},
      {"Z:", true},
      // Climbs, with either separator.
      {"..", true},
      {"../evil.exe", true},
      {"..\\evil.exe", true},
      {"a/../../evil.exe", true},
      {"a\\..\\..\\evil.exe", true},
      {"sub/..\\evil.exe", true},
      {"a/..", true},
      {"a\\..", true},
  };
  return cases;
}

}  // namespace pelro::test
