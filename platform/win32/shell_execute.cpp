#include "platform/shell_execute.h"

#include "platform/win32/wide.h"  // windows.h, which shellapi.h needs first

#include <shellapi.h>

namespace pelro::platform {

ShellExecuteResult shell_execute(const std::string& program, const std::string& parameters) {
  const std::wstring file = widen(program);
  const std::wstring params = widen(parameters);
  HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOW);
  const auto code = reinterpret_cast<std::intptr_t>(result);
  // ShellExecuteW's failure codes 2, 3, 5, 8 and 11 are the Win32 error codes.
  const bool system_code = code == 2 || code == 3 || code == 5 || code == 8 || code == 11;
  return {code, system_code ? static_cast<int>(code) : 0};
}

std::string system_error_text(int system_error) { return os_error_text(static_cast<DWORD>(system_error)); }

}  // namespace pelro::platform
