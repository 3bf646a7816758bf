// The posix platform operations under the installer start: the temporary
// folder, new folders and files, environment text, the shell launch with the
// Windows splitting rules and its failure codes, and ending the process.
#include <gtest/gtest.h>

#include "tests/updater_install/test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell_execute.h"
#include "tests/win32/command_line_cases.h"

namespace pelro::platform {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// Fixture that gives each test a fresh directory from mkdtemp and removes it afterwards, ignoring
// any error from the removal.
class PlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable array
    // rather than a string literal; root_ then copies the finished name.
    char pattern[] = "/tmp/pelro-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied at once because a later setenv may change the storage that getenv
    // points into.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores the earlier value, or removes the variable if it was unset before, so no test leaks
  // its setting into the next.
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(CommandLineTest, SplitsByTheWindowsRules) {
  for (const auto& c : test::split_cases()) EXPECT_EQ(split_windows_command_line(c.text), c.args) << c.text;
}

TEST(EnvironmentTest, ValueAsText) {
  {
    ScopedEnv env("PELRO_TEST_VALUE", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t");
    EXPECT_EQ(environment_variable("PELRO_TEST_VALUE"), "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t");
  }
  // Expects the variable to have been unset when the test began, since the destructor restores
  // that state.
  EXPECT_EQ(environment_variable("PELRO_TEST_VALUE"), std::nullopt);
  {
    ScopedEnv env("PELRO_TEST_VALUE", "");
    EXPECT_EQ(environment_variable("PELRO_TEST_VALUE"), "");
  }
  {
    // A 0xFF byte cannot occur in UTF-8, so this value is not text and reads the same as an unset
    // variable.
    ScopedEnv env("PELRO_TEST_VALUE", "C:\\\xFFindows");  // not text
    EXPECT_EQ(environment_variable("PELRO_TEST_VALUE"), std::nullopt);
  }
}

TEST(TempDirectoryTest, FromTmpdirElseTmp) {
  {
    ScopedEnv env("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_directory(), "/var/tmp/x");
  }
  {
    // An empty TMPDIR counts as unset and falls back to /tmp.
    ScopedEnv env("TMPDIR", "");
    EXPECT_EQ(temp_directory(), "/tmp");
  }
  {
    ScopedEnv env("TMPDIR", nullptr);
    EXPECT_EQ(temp_directory(), "/tmp");
  }
}

TEST_F(PlatformTest, NewFoldersAndFilesMustNotExist) {
  ASSERT_TRUE(create_new_directory(root_ / "d"));
  auto again = create_new_directory(root_ / "d");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().already_exists);
  // The message is the system text followed by the errno number in brackets: here 17, and 2 below
  // for a missing parent.
  EXPECT_EQ(again.error().message, "File exists (os error 17)");
  auto orphan = create_new_directory(root_ / "missing" / "d");
  ASSERT_FALSE(orphan);
  EXPECT_FALSE(orphan.error().already_exists);
  EXPECT_EQ(orphan.error().message, "No such file or directory (os error 2)");

  // The data holds a NUL, so the length is given: built from the literal alone, the string would
  // stop after "MZ" and hold 2 bytes, not 4.
  const std::string data("MZ\0\x01", 4);
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  ASSERT_TRUE(write_new_file(root_ / "d" / "f", bytes));
  EXPECT_EQ(read_file(root_ / "d" / "f"), data);
  auto taken = write_new_file(root_ / "d" / "f", std::vector<std::uint8_t>{'x'});
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().already_exists);
  EXPECT_FALSE(taken.error().made);
  EXPECT_EQ(read_file(root_ / "d" / "f"), data);

  // A symbolic link in the file's place is not followed.
  write_file(root_ / "target", "untouched");
  fs::create_symlink(root_ / "target", root_ / "d" / "link");
  // A symbolic link counts as an existing file even though its target exists, and the check below
  // shows the target is left unchanged.
  auto link = write_new_file(root_ / "d" / "link", std::vector<std::uint8_t>{'x'});
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().already_exists);
  EXPECT_EQ(read_file(root_ / "target"), "untouched");

  auto nowhere = write_new_file(root_ / "missing" / "f", std::vector<std::uint8_t>{'x'});
  ASSERT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.error().already_exists);
  EXPECT_FALSE(nowhere.error().made);
}

TEST_F(PlatformTest, ShellExecuteFailureCodes) {
  write_file(root_ / "not_executable", "#!/bin/sh\n");
  write_file(root_ / "not_a_program", "MZ\x90\x00");
  fs::permissions(root_ / "not_a_program", fs::perms::owner_all);
  // Windows' code for the failure, and the system's own errno value beside it.
  const struct {
    std::string program;
    std::intptr_t code;
    int system_error;
  } cases[] = {
      {(root_ / "missing").string(), 2, ENOENT},
      {"pelro-no-such-program-on-path", 2, ENOENT},
      {(root_ / "not_executable" / "child").string(), 3, ENOTDIR},
      {(root_ / "not_executable").string(), 5, EACCES},
      {root_.string(), 5, EACCES},
      {(root_ / "not_a_program").string(), 11, ENOEXEC},
  };
  for (const auto& c : cases) {
    const ShellExecuteResult result = shell_execute(c.program, "a b");
    EXPECT_EQ(result.code, c.code) << c.program;
    EXPECT_EQ(result.system_error, c.system_error) << c.program;
  }
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

// The program gets the parameter text split by the Windows rules; a bare
// name is looked up on PATH.
TEST_F(PlatformTest, ShellExecuteStartsTheProgramWithSplitArguments) {
  const fs::path out = root_ / "args";
  const fs::path script = root_ / "record-args";
  // The script writes one argument per line to a .tmp file and then renames it, so the output file
  // appears only when complete and the poll below never reads half of it.
  write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                         ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);

  // Appending root_ makes the bare name resolve to the script; with no PATH set, the value starts
  // with an empty entry.
  const std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":" + root_.string();
  ScopedEnv env("PATH", path.c_str());
  const ShellExecuteResult started = shell_execute("record-args", R"(a "b c" d\"e "" \\x)");
  // A code above 32 means the program was started, as with Windows' ShellExecute.
  EXPECT_GT(started.code, 32);
  EXPECT_EQ(started.system_error, 0);
  // The program runs on its own, so this waits up to 500 × 20 ms = 10 s for its output.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(out), "a\nb c\nd\"e\n\n\\\\x\n");
  // Reaps every finished child without blocking; WNOHANG returns 0 while children still run.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// exit_process ends the whole process from any thread, with the given code,
// after flushing standard output.
TEST_F(PlatformTest, ExitProcessFromAnotherThread) {
  const fs::path out = root_ / "stdout";
  // The test forks so that exit_process ends only the child, not the test runner.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Standard output goes to a file, and the printf has no newline, so the text is only in the
    // stdio buffer until something flushes it.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    std::printf("buffered, not yet written");
    // If exit_process ended only its thread, join would return and the child would exit with 99
    // instead of 7.
    std::thread([] { exit_process(7); }).join();
    ::_exit(99);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(read_file(out), "buffered, not yet written");
}

}  // namespace
}  // namespace pelro::platform
