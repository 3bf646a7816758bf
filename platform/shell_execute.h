// Starting a program through the system shell, as the installer start does.
#pragma once

#include <cstdint>
#include <string>

namespace pelro::platform {

// Starts `program` with the parameter text `parameters` and does not wait for
// it. Returns the shell's raw result: above 32 when the program has started,
// otherwise the failure code.
// Windows: ShellExecuteW(no owner, "open", program, parameters, no folder, SW_SHOW).
// posix: the parameter text is split by the Windows rules (command_line.h) and
// the program (searched on PATH when it holds no "/") is spawned with that
// argument list; failures are reported with the codes Windows would give:
// 2 file not found, 3 path not found, 5 access denied, 8 out of memory,
// 11 bad format, 26 sharing violation (file busy), 0 anything else.
std::intptr_t shell_execute(const std::string& program, const std::string& parameters);

// The system's message for a failure code of shell_execute that is a system
// error code (2, 3, 5, 8, 11), without trailing line breaks. Windows:
// FormatMessageW; posix: strerror of the matching errno value.
std::string shell_execute_error_message(int code);

}  // namespace pelro::platform
