#include "platform/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/win32/wide.h"

namespace pelro::platform {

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
