// The archive entry-name rules. Input: an entry name. The check must let
// through exactly the names that stay inside the extraction folder by Windows'
// path rules (which read "/" and "\" alike) and so by Linux's too: not empty,
// no leading separator (rooted, UNC and device paths), no drive ("C:\x",
// "C:x") and no ".." component. A name it lets through must also stay inside
// a folder once joined to it and normalised. A refused name gets one of the
// four reasons.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/entry_name.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "%s: \"%s\"\n", what, name.c_str());
  std::abort();
}

bool leaves_the_folder(const std::string& slashed) {
  if (slashed.empty() || slashed.front() == '/') return true;
  const char first = slashed.size() >= 2 ? slashed[0] : '\0';
  if (((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && slashed[1] == ':') return true;
  for (std::size_t start = 0; start <= slashed.size();) {
    std::size_t end = slashed.find('/', start);
    if (end == std::string::npos) end = slashed.size();
    if (std::string_view(slashed).substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  std::string slashed = name;
  for (char& c : slashed) c = c == '\\' ? '/' : c;

  const auto problem = pelro::entry_name_problem(name);
  const bool leaves = leaves_the_folder(slashed);
  if (problem && !leaves) fail("refused a name that stays inside", name);
  if (!problem && leaves) fail("let through a name that leaves", name);
  if (problem && *problem != "Invalid empty pathname" && *problem != "Path is absolute" &&
      *problem != "Path names a drive" && *problem != "Path contains '..'") {
    fail("unknown reason", name);
  }
  if (!problem) {
    const std::filesystem::path folder = "/extract/here";
    const auto joined = (folder / slashed).lexically_normal().string();
    if (!joined.starts_with("/extract/here/") && joined != "/extract/here") fail("joined outside the folder", name);
  }
  return 0;
}
