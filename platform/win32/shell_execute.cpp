#include "platform/shell_execute.h"

#include "platform/win32/wide.h"  // windows.h, which shellapi.h needs first

#include <shellapi.h>

namespace pelro::platform {

std::intptr_t shell_execute(const std::string& program, const std::string& parameters) {
  const std::wstring file = widen(program);
  const std::wstring params = widen(parameters);
  HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOW);
  return reinterpret_cast<std::intptr_t>(result);
}

std::string shell_execute_error_message(int code) { return system_message(static_cast<DWORD>(code)); }

}  // namespace pelro::platform
