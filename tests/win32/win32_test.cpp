// The Windows platform layer under wine: the temporary folder, new folders and
// files, environment text, ShellExecuteW failures and their messages, a real
// program started with the installer's command line (its arguments must come
// back exactly through the system's parsers), the splitting rules against
// CommandLineToArgvW, the archive entry-name check against Windows path
// rules, and ending the process from another thread.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/shell_execute.h"
#include "tests/updater_install/entry_name_cases.h"
#include "tests/updater_install/test_files.h"
#include "tests/win32/command_line_cases.h"
#include "updater/entry_name.h"
#include "updater/install_command.h"

namespace fs = std::filesystem;
using namespace pelro;
using pelro::test::read_file;
using pelro::test::split_nul;

namespace {

// The first call only measures the result. Passing the byte count instead of -1 leaves the
// terminating NUL out, so the result has no trailing zero and embedded NULs are kept.
std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Same two-call pattern as widen, in the other direction. The explicit length keeps the NUL out of
// the returned text.
std::string utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

// The running program's full path. It is used to find the helper executables beside it and to
// start this same program again as a child.
fs::path own_path() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n));
}

// A folder of our own under the temporary folder.
fs::path scratch_folder() {
  // Each of the six random bytes becomes one hex digit by its remainder mod 16. For example, 0x2F
  // is 47, and 47 % 16 is 15, which gives 'f'.
  std::uint8_t bytes[6];
  (void)platform::random_bytes(bytes);
  std::string name = "pelro-win32-test-";
  for (auto b : bytes) name += "0123456789abcdef"[b % 16];
  return platform::temp_directory() / name;
}

// The size test comes first so that text.size() - tail.size() cannot wrap around.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The tests that write share one folder of their own, removed at the end.
class Win32 : public ::testing::Test {
 protected:
  // Runs once before any test of the suite. The static scratch path is shared by every test that
  // writes.
  static void SetUpTestSuite() {
    scratch = scratch_folder();
    fs::create_directories(scratch);
  }
  // Uses the error_code overload so a folder that cannot be removed does not throw during
  // teardown.
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
  static inline fs::path scratch;
};

TEST_F(Win32, TempFolderAndNewFiles) {
  const fs::path made = scratch / "made";
  const fs::path temp = platform::temp_directory();
  EXPECT_TRUE(temp.is_absolute());
  EXPECT_TRUE(fs::is_directory(temp));

  EXPECT_TRUE(platform::create_new_directory(made).has_value());
  auto again = platform::create_new_directory(made);
  // A second creation must say already_exists with Windows error 183. A missing parent must give
  // error 3 and not already_exists.
  EXPECT_TRUE(!again && again.error().already_exists && ends_with(again.error().message, " (os error 183)"));
  auto orphan = platform::create_new_directory(made / "missing" / "d");
  EXPECT_TRUE(!orphan && !orphan.error().already_exists && ends_with(orphan.error().message, " (os error 3)"));

  // The length 11 is given explicitly so the embedded NUL is kept. The NUL, CR LF and 0x1A bytes
  // must come back unchanged, which shows the write is binary.
  const std::string data("MZ\0\x01\r\n\x1A end", 11);
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  const fs::path file = made / "Ti\u1EBFng.exe";
  EXPECT_TRUE(platform::write_new_file(file, bytes).has_value());
  EXPECT_TRUE(read_file(file) == data);
  // Writing over an existing file must fail with error 80, report that nothing was made, and leave
  // the first file's bytes as they were.
  auto taken = platform::write_new_file(file, std::vector<std::uint8_t>{'x'});
  EXPECT_TRUE(!taken && taken.error().already_exists && !taken.error().made &&
        ends_with(taken.error().message, " (os error 80)"));
  EXPECT_TRUE(read_file(file) == data);
  auto nowhere = platform::write_new_file(made / "missing" / "f", bytes);
  EXPECT_TRUE(!nowhere && !nowhere.error().already_exists && !nowhere.error().made);
}

TEST_F(Win32, EnvironmentText) {
  const auto root = platform::environment_variable("SYSTEMROOT");
  EXPECT_TRUE(root.has_value());
  if (root) {
    std::printf("SYSTEMROOT: %s\n", root->c_str());
    // A drive form such as "C:\": a letter, a colon, then a backslash.
    EXPECT_TRUE(root->size() >= 3 && (*root)[1] == ':' && (*root)[2] == '\\');
  }
  SetEnvironmentVariableW(L"PELRO_TEST_TEXT", L"Ti\u1EBFng Vi\u1EC7t");
  EXPECT_TRUE(platform::environment_variable("PELRO_TEST_TEXT") == "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t");
  // 300 characters checks that a long value comes back whole.
  const std::wstring long_value(300, L'x');
  SetEnvironmentVariableW(L"PELRO_TEST_TEXT", long_value.c_str());
  EXPECT_TRUE(platform::environment_variable("PELRO_TEST_TEXT") == std::string(300, 'x'));
  SetEnvironmentVariableW(L"PELRO_TEST_TEXT", L"");
  EXPECT_TRUE(platform::environment_variable("PELRO_TEST_TEXT") == "");
  // A lone high surrogate has no UTF-8 form, so the value must be reported as absent rather than
  // converted.
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  SetEnvironmentVariableW(L"PELRO_TEST_TEXT", unpaired);
  EXPECT_TRUE(!platform::environment_variable("PELRO_TEST_TEXT").has_value());
  // A null value deletes the variable. This shows that unset (no value) is told apart from empty
  // (the empty string).
  SetEnvironmentVariableW(L"PELRO_TEST_TEXT", nullptr);
  EXPECT_TRUE(!platform::environment_variable("PELRO_TEST_TEXT").has_value());
}

TEST_F(Win32, MissingProgram) {
  const std::string missing = utf8((scratch / "missing-installer.exe").wstring());
  const platform::ShellExecuteResult result = platform::shell_execute(missing, "/P /UPDATE");
  // Code 2 is a ShellExecuteW failure value (32 or less), and the system error is 2, file not
  // found.
  EXPECT_TRUE(result.code == 2 && result.system_error == 2);
  const std::string message = platform::system_error_text(2);
  std::printf("code %lld, message: %s\n", static_cast<long long>(result.code), message.c_str());
  // " (os error 2)" is 13 characters, so the size check requires real message text before it.
  EXPECT_TRUE(message.ends_with(" (os error 2)") && message.size() > 13);
  EXPECT_TRUE(message.find('\n') == std::string::npos && message.find('\r') == std::string::npos);
  EXPECT_TRUE(launch_error_text(result.code, result.system_error) == message);
}

// The installer's real command line, started through ShellExecuteW: the
// program gets back exactly the launcher's arguments after "/ARGS".
TEST_F(Win32, InstallerArgumentsRoundTrip) {
  // These arguments cover the quoting rules: quotes, trailing and doubled backslashes, an empty
  // argument, a tab, non-ASCII text and a UNC path.
  const std::vector<std::string> launcher_args = {
      "--x", "a b", "/c", "", R"(say "hi")", R"(q"uote)", R"(end\)", R"(sp ace\)", R"(back\\"slash)",
      "tab\there", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", R"(\\server\share\)", "-k=v w", R"(""")"};
  // Shaped like the launcher's own argv. Index 0 is the program path, and it must not reach the
  // installer, as expected below shows.
  std::vector<std::string> current = {utf8(own_path().wstring())};
  current.insert(current.end(), launcher_args.begin(), launcher_args.end());
  const fs::path recorder = own_path().parent_path() / "pelro_argv_recorder.exe";
  const std::string program = utf8(recorder.wstring());
  const std::vector<std::string> none;
  const auto arguments =
      build_installer_arguments(InstallerKind::SetupProgram, program, InstallMode::Passive, true, current, none);

  const fs::path out = scratch / "args";
  SetEnvironmentVariableW(L"PELRO_ARGV_OUT", out.wstring().c_str());
  const platform::ShellExecuteResult started =
      platform::shell_execute(installer_program(InstallerKind::SetupProgram, program, std::nullopt),
                              join_installer_arguments(arguments));
  // ShellExecuteW reports success with a value greater than 32.
  EXPECT_TRUE(started.code > 32);
  // Polls for up to 1000 × 20 ms = 20 s. The recorder renames each file into place and writes the
  // ".crt" file before this one, so once out exists both files are complete.
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(out));

  // The installer switches come first, then the launcher's arguments unchanged. Both parsers must
  // agree with this list.
  std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), launcher_args.begin(), launcher_args.end());
  EXPECT_EQ(split_nul(read_file(out)), expected) << "CommandLineToArgvW in the started program";
  EXPECT_EQ(split_nul(read_file(out.string() + ".crt")), expected) << "C run-time argv in the started program";
}

TEST_F(Win32, SplittingRulesMatchTheSystem) {
  for (const auto& c : test::split_cases()) {
    SCOPED_TRACE("<" + c.text + ">");
    EXPECT_EQ(platform::split_windows_command_line(c.text), c.args) << "our splitter";
    int count = 0;
    // The case text is put after a fixed program name. CommandLineToArgvW parses the first token
    // by other rules, and the loop below skips it from index 1.
    const std::wstring line = L"program.exe " + widen(c.text);
    LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::string> system;
    for (int i = 1; parsed && i < count; ++i) system.push_back(utf8(parsed[i]));
    LocalFree(parsed);
    EXPECT_EQ(system, c.args) << "CommandLineToArgvW";
  }
}

// The archive entry-name check against Windows' own path rules: a name is
// refused exactly when, read as a Windows path, it is empty, has a root name
// (a drive, a UNC host, a device prefix), has a root folder or climbs with
// "..". Every name it lets through stays inside the folder once the system
// has made the full path of folder + name.
TEST_F(Win32, EntryNamesMatchWindowsPaths) {
  // The trailing backslash makes starts_with reject a sibling folder such as scratch + "x" that
  // merely shares the prefix.
  const std::wstring folder = scratch.wstring() + L"\\";
  for (const auto& c : test::entry_name_cases()) {
    const bool refused = entry_name_problem(c.name).has_value();
    const fs::path as_windows_path(widen(c.name));
    bool climbs = false;
    // The name climbs if any of its path elements is "..".
    for (const auto& part : as_windows_path) climbs = climbs || part == L"..";
    const bool leaves = c.name.empty() || as_windows_path.has_root_name() || as_windows_path.has_root_directory() ||
                        climbs;
    SCOPED_TRACE("entry name <" + c.name + ">");
    EXPECT_EQ(refused, c.refused) << "the check";
    EXPECT_EQ(leaves, c.refused) << "Windows' path rules";
    if (!c.refused) {
      wchar_t full[MAX_PATH];
      const std::wstring joined = folder + widen(c.name);
      // GetFullPathNameW resolves "." and ".." and the separators. On success n is the length
      // without the NUL, so n < MAX_PATH means the result fitted.
      const DWORD n = GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
      EXPECT_TRUE(n > 0 && n < MAX_PATH && std::wstring(full, n).starts_with(folder));
    }
  }
}

// Started as a child: ends the process from a second thread while the main
// thread waits for it for ever.
[[noreturn]] void exit_from_thread() {
  // Text is left in the C output buffer while another thread ends the process.
  std::printf("buffered");
  // If exit_process ended only its own thread, join would return and the process would exit with
  // 99, which the parent test tells apart from 7.
  std::thread([] { platform::exit_process(7); }).join();
  ExitProcess(99);
}

TEST_F(Win32, ExitProcessFromAThread) {
  // The path is quoted so spaces keep it one argument. command.data() is passed because
  // CreateProcessW needs a writable command-line buffer.
  std::wstring command = L"\"" + own_path().wstring() + L"\" --exit-from-thread";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  // Waits at most 30 s. A child that is still running gives STILL_ACTIVE instead of 7, so the test
  // fails rather than hangs.
  WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_TRUE(code == 7);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace

int main(int argc, char** argv) {
  // The flag is handled before InitGoogleTest, so the child run never starts the tests.
  if (argc > 1 && std::string(argv[1]) == "--exit-from-thread") exit_from_thread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
