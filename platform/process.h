// Process-level operations: the recorded command line, a thread with a stack
// size of our choosing, and ending the process.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelro::platform {

// The process's command line, the executable's path first.
std::vector<std::string> command_line();

// The running executable's own path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits
// for it. The error is the system's description of why the thread could not start.
[[nodiscard]] std::expected<void, std::string> run_thread_and_join(std::size_t stack_size, const std::string& name,
                                                                   std::function<void()> body);

// Ends the process at once with `code`, from whichever thread calls it: no
// destructors, no atexit handlers, other threads stop where they are. Standard
// output and error are flushed first (posix: _exit after fflush; Windows:
// ExitProcess).
[[noreturn]] void exit_process(int code);

}  // namespace pelro::platform
