#include "updater/entry_name.h"

namespace pelro {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string_view> entry_name_problem(std::string_view name) {
  if (name.empty()) return "Invalid empty pathname";
  // A leading separator roots the name: "/x", "\x", and the UNC and device
  // forms "\\host\share" and "\\?\C:\x", which begin with two.
  if (is_separator(name.front())) return "Path is absolute";
  // "C:\x" names a drive's root, "C:x" the drive's current folder: both leave
  // the extraction folder on Windows.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return "Path names a drive";
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return "Path contains '..'";
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace pelro
