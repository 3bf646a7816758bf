// Starting a program through the system shell, as the installer start does.
#pragma once

#include <cstdint>
#include <string>

namespace pelro::platform {

// What a start through the shell gave.
struct ShellExecuteResult {
  // The shell's raw result: above 32 when the program has started, otherwise
  // the failure code (Windows' codes on every system, see below).
  std::intptr_t code = 0;
  // The running system's own error number for a failure, 0 when there is
  // none (Windows: the code itself for the system error codes 2, 3, 5, 8 and
  // 11; posix: the errno value of the failed spawn).
  int system_error = 0;
};

// Starts `program` with the parameter text `parameters` and does not wait for
// it.
// Windows: ShellExecuteW(no owner, "open", program, parameters, no folder, SW_SHOW).
// posix: the parameter text is split by the Windows rules (command_line.h) and
// the program (searched on PATH when it holds no "/") is spawned with that
// argument list; failures are reported with the codes Windows would give:
// 2 file not found, 3 path not found, 5 access denied, 8 out of memory,
// 11 bad format, 26 sharing violation (file busy), 0 anything else; the errno
// value itself is in `system_error`.
ShellExecuteResult shell_execute(const std::string& program, const std::string& parameters);

// The running system's message for its error number, without trailing line
// breaks, then " (os error N)" with the same number. Windows: FormatMessageW
// of a Win32 error code; posix: strerror of an errno value.
std::string system_error_text(int system_error);

}  // namespace pelro::platform
