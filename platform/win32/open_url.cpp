#include "platform/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace pelro::platform {

namespace {
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}
}  // namespace

std::expected<void, std::string> open_url(std::string_view url) {
  // No verb, no flags, no owner, no parameters, no folder: the default action.
  std::wstring file = widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return std::unexpected("ShellExecuteExW failed with error " + std::to_string(GetLastError()));
  return {};
}

}  // namespace pelro::platform
