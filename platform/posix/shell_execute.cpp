/*
 * Starts programs through posix_spawnp: the parameter text is split by the Windows rules, and
 * errno failures map to Windows shell codes.
 */
#include "platform/shell_execute.h"

#include <spawn.h>

#include <cerrno>
#include <vector>

#include "platform/command_line.h"
#include "platform/posix/os_error.h"

extern char** environ;

namespace pelro::platform {

namespace {

// The code Windows gives for the same failure, so that callers need one table.
struct CodeForErrno {
  int error;
  int code;
};
// Several errno values share one code, e.g. ENOTDIR, ELOOP and ENAMETOOLONG give 3.
constexpr CodeForErrno kCodes[] = {
    {ENOENT, 2},  {ENOTDIR, 3}, {ELOOP, 3},  {ENAMETOOLONG, 3}, {EACCES, 5},
    {EPERM, 5},   {EISDIR, 5},  {ENOMEM, 8}, {EAGAIN, 8},       {E2BIG, 8},
    {ENOEXEC, 11}, {ETXTBSY, 26},
};

}  // namespace

ShellExecuteResult shell_execute(const std::string& program, const std::string& parameters) {
  std::vector<std::string> args = split_windows_command_line(parameters);
  std::vector<char*> argv;
  // argv[0] is the program text itself, then the split arguments and the terminating null.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // 33 is above 32, the start value; the child is not waited for.
  if (error == 0) return {33, 0};
  for (const auto& entry : kCodes)
    if (entry.error == error) return {entry.code, error};
  return {0, error};
}

std::string system_error_text(int system_error) { return os_error_text(system_error); }

}  // namespace pelro::platform
