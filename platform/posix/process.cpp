/*
 * Process functions read from /proc: the command line from /proc/self/cmdline split on NUL bytes,
 * the executable path from the /proc/self/exe link. run_thread_and_join starts a named pthread
 * with a chosen stack size and blocks until it ends; exit_process flushes stdio, then calls _exit.
 */
#include "platform/process.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pelro::platform {

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends with a NUL; an unterminated last one ends where the data ends.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

namespace {
struct ThreadStart {
  std::function<void()> body;
  std::string name;
};
}  // namespace

std::expected<void, std::string> run_thread_and_join(std::size_t stack_size, const std::string& name,
                                                     std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // When the stack size is refused, no thread is started and this code becomes the error.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  // Thread names are limited to 15 bytes plus the terminator; pthread_setname_np refuses longer
  // ones.
  ThreadStart start{std::move(body), name.substr(0, 15)};
  pthread_t thread{};
  if (rc == 0) {
    // &start points into this frame, which stays valid because the thread is joined before
    // returning.
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          auto* s = static_cast<ThreadStart*>(arg);
          pthread_setname_np(pthread_self(), s->name.c_str());
          s->body();
          return nullptr;
        },
        &start);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  pthread_join(thread, nullptr);
  return {};
}

void exit_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace pelro::platform
