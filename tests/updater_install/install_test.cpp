// The installer start on the posix build: the update folder, the written
// installer, ZIP extraction (hostile archives included), the listing rule, and
// install_release end to end, from the release bytes to a started program and
// the end of the process.
#include "updater/install.h"

#include <gtest/gtest.h>

#include "tests/updater_install/test_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace pelro {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::split_nul;
using test::write_file;

std::vector<std::uint8_t> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Six characters from A-Z, a-z and 0-9.
bool is_folder_suffix(std::string_view text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits for a file that a started program writes (it runs on its own).
std::optional<std::string> wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// A private root per test: TMPDIR points into it, so the user's temporary
// folder of the code under test is ours; `outside` is a folder that no
// extraction may reach.
class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelro-install-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    tmp_ = root_ / "tmp";
    outside_ = root_ / "outside";
    fs::create_directories(tmp_);
    fs::create_directories(outside_);
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_)
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The update folders made so far.
  std::vector<fs::path> update_folders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(tmp_)) folders.push_back(entry.path());
    return folders;
  }

  // The archives the build made with make_zips.py.
  static std::vector<std::uint8_t> zip(const std::string& name) {
    return to_bytes(read_file(fs::path(PELRO_ZIP_DIR) / name));
  }

  PendingUpdate pending(std::vector<std::string> current_args) const {
    PendingUpdate update;
    update.version = "0.2.0";
    update.current_version = "0.1.2";
    update.target = "windows";
    update.app_name = "PELRO";
    update.current_args = std::move(current_args);
    update.relaunch = true;
    update.settings.windows.install_mode = InstallMode::Passive;
    return update;
  }

  // A stand-in installer: records its arguments, NUL-terminated, and whether
  // the clean-up hook had run by the time it started.
  fs::path recording_program() const {
    const fs::path script = root_ / "installer.sh";
    write_file(script,
               "#!/bin/sh\n"
               "out='" + (root_ / "args").string() + "'\n"
               "if [ -e '" + (root_ / "hook").string() + "' ]; then echo hook-ran > \"$out.hook\"; fi\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  fs::path root_, tmp_, outside_;
  std::optional<std::string> old_tmpdir_;
  const fs::path zip_outside_ = PELRO_ZIP_OUTSIDE;
};

TEST_F(InstallTest, UpdateFolderNameAndRetries) {
  auto folder = make_update_temp_dir("PELRO", "0.2.0");
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(folder->parent_path(), tmp_);
  const std::string name = folder->filename().string();
  EXPECT_TRUE(name.starts_with("PELRO-0.2.0-updater-") && is_folder_suffix(name.substr(20))) << name;
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_TRUE(fs::is_empty(*folder));
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A taken name is drawn again.
  fs::create_directory(tmp_ / "PELRO-0.2.0-updater-AAAAAA");
  int draws = 0;
  auto next = make_update_temp_dir(tmp_, "PELRO", "0.2.0", [&] { return ++draws == 1 ? "AAAAAA" : "BBBBBB"; });
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(*next, tmp_ / "PELRO-0.2.0-updater-BBBBBB");
  EXPECT_EQ(draws, 2);

  // While every draw is taken: 65,536 attempts, then the file system's error.
  draws = 0;
  auto exhausted = make_update_temp_dir(tmp_, "PELRO", "0.2.0", [&] {
    ++draws;
    return std::string("AAAAAA");
  });
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().kind, UpdateError::Kind::Io);
  EXPECT_EQ(exhausted.error().text, "too many temporary files exist");
  EXPECT_EQ(draws, 65536);

  // Any other failure ends at once with the system's message.
  draws = 0;
  auto missing = make_update_temp_dir(tmp_ / "missing", "PELRO", "0.2.0", [&] {
    ++draws;
    return std::string("CCCCCC");
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  EXPECT_EQ(draws, 1);

  // A random generator that fails ends the attempts with its error; no folder is made.
  draws = 0;
  auto no_random = make_update_temp_dir(tmp_, "PELRO", "0.3.0", [&]() -> FolderSuffix {
    ++draws;
    return std::unexpected(std::string("getrandom: Function not implemented"));
  });
  ASSERT_FALSE(no_random);
  EXPECT_EQ(no_random.error().kind, UpdateError::Kind::Io);
  EXPECT_EQ(no_random.error().text, "getrandom: Function not implemented");
  EXPECT_EQ(draws, 1);
  EXPECT_FALSE(fs::exists(tmp_ / "PELRO-0.3.0-updater-"));
}

TEST_F(InstallTest, DrawnSuffixesUseTheWholeAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 400; ++i) {
    const std::string suffix = random_folder_suffix().value();
    ASSERT_TRUE(is_folder_suffix(suffix)) << suffix;
    seen.insert(suffix.begin(), suffix.end());
  }
  EXPECT_EQ(seen.size(), 62u);
}

TEST_F(InstallTest, InstallerFileNamedFromTheRelease) {
  const struct {
    InstallerKind kind;
    std::string data;
    std::string name;
  } cases[] = {
      {InstallerKind::SetupProgram, "MZ setup", "PELRO-0.2.0-installer.exe"},
      {InstallerKind::InstallerPackage, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package"), "PELRO-0.2.0-installer.msi"},
  };
  for (const auto& c : cases) {
    auto file = write_installer_file("PELRO", "0.2.0", c.kind, to_bytes(c.data));
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->filename(), c.name);
    EXPECT_EQ(file->parent_path().parent_path(), tmp_);
    EXPECT_EQ(read_file(*file), c.data);
  }
  EXPECT_EQ(update_folders().size(), 2u);  // a fresh folder each time
}

// A write that fails half-way (the file-size limit) removes the file and the
// folder it made and returns the system's message.
TEST_F(InstallTest, FailedWriteDeletesTheInstallerFile) {
  const auto write_past_the_limit = [&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto file =
        write_installer_file("PELRO", "0.2.0", InstallerKind::SetupProgram, std::vector<std::uint8_t>(4096, 'M'));
    const auto folders = update_folders();
    if (file || file.error().kind != UpdateError::Kind::Io || !folders.empty()) {
      fprintf(stderr, "unexpected: %s\n", file ? "written" : file.error().text.c_str());
      _exit(1);
    }
    fprintf(stderr, "error: %s\n", file.error().text.c_str());
    _exit(0);
  };
  EXPECT_EXIT(write_past_the_limit(), testing::ExitedWithCode(0), "error: File too large \\(os error 27\\)");
}

TEST_F(InstallTest, ExtractsAndFindsTheInstaller) {
  const struct {
    std::string zip;
    InstallerKind kind;
    std::string name;
    std::vector<std::string> entries;
  } cases[] = {
      {"setup.zip", InstallerKind::SetupProgram, "PELRO-setup.exe", {"PELRO-setup.exe", "readme.txt", "sub"}},
      {"package.zip", InstallerKind::InstallerPackage, "PELRO.msi", {"PELRO.msi", "notes.txt"}},
  };
  for (const auto& c : cases) {
    const fs::path folder = root_ / c.zip;
    fs::create_directory(folder);
    auto extracted = extract_zip_archive(zip(c.zip), folder);
    ASSERT_TRUE(extracted) << extracted.error().text;
    EXPECT_EQ(entries_of(folder), c.entries);
    auto found = find_installer_in_folder(folder);
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(found->kind, c.kind);
    EXPECT_EQ(found->path, folder / c.name);
  }
  EXPECT_EQ(read_file(root_ / "setup.zip" / "readme.txt"), "đọc tôi");
}

// Only a top-level entry with the extension exactly "exe" or "msi" counts.
TEST_F(InstallTest, ListingRuleIgnoresOtherEntries) {
  const fs::path folder = root_ / "no_installer";
  fs::create_directory(folder);
  ASSERT_TRUE(extract_zip_archive(zip("no_installer.zip"), folder));
  EXPECT_EQ(entries_of(folder), (std::vector<std::string>{".exe", "Pkg.Msi", "SETUP.EXE", "sub"}));
  auto found = find_installer_in_folder(folder);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, UpdateError::Kind::InstallerNotInArchive);
  EXPECT_EQ(found.error().text, "binary for the current target not found in the archive");
}

// Hostile archives: nothing lands outside the extraction folder, and no link,
// device, FIFO or socket is made, wherever it stands in the archive.
TEST_F(InstallTest, HostileArchivesAreRefused) {
  const struct {
    std::string zip;
    std::string error;  // part of the message; empty: the library's own
  } cases[] = {
      {"dotdot.zip", "Path contains '..': ../evil.exe"},
      {"nested_dotdot.zip", "Path contains '..'"},
      {"absolute.zip", "Path is absolute"},
      {"symlink_dir.zip", "the archive entry link is a symbolic link; only files and folders are extracted"},
      {"symlink_relative.zip", "is a symbolic link"},
      {"symlink_replaced.zip", "is a symbolic link"},
      {"symlink_installer.zip", "the archive entry setup.exe is a symbolic link"},
      {"char_device.zip", "the archive entry setup.exe is a character device"},
      {"block_device.zip", "is a block device"},
      {"socket.zip", "is a socket"},
      // The ZIP reader turns backslashes into slashes before the name check.
      {"drive.zip", "Path names a drive: C:/evil.exe"},
      {"drive_relative.zip", "Path names a drive"},
      {"unc.zip", "Path is absolute: //host/share/evil.exe"},
      {"device_path.zip", "Path is absolute"},
      {"backslash_dotdot.zip", "Path contains '..': ../evil.exe"},
      {"garbage.zip", ""},
  };
  for (const auto& c : cases) {
    const fs::path folder = root_ / "x" / c.zip;
    fs::create_directories(folder);
    auto extracted = extract_zip_archive(zip(c.zip), folder);
    ASSERT_FALSE(extracted) << c.zip;
    EXPECT_EQ(extracted.error().kind, UpdateError::Kind::Archive) << c.zip;
    EXPECT_NE(extracted.error().text.find(c.error), std::string::npos) << c.zip << ": " << extracted.error().text;
    EXPECT_FALSE(extracted.error().text.empty()) << c.zip;
    EXPECT_TRUE(fs::is_empty(zip_outside_)) << c.zip;
    EXPECT_FALSE(fs::exists(root_ / "x" / "evil.exe")) << c.zip;
    EXPECT_FALSE(fs::exists(folder.parent_path() / "evil.exe")) << c.zip;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const auto type = entry.symlink_status().type();
      EXPECT_TRUE(type == fs::file_type::regular || type == fs::file_type::directory)
          << c.zip << ": " << entry.path();
    }
  }
  // The ZIP reader takes an entry with a FIFO's mode for a regular file (and
  // ZIP has no hard links): what lands is a plain file.
  const fs::path folder = root_ / "fifo";
  fs::create_directory(folder);
  ASSERT_TRUE(extract_zip_archive(zip("fifo.zip"), folder));
  EXPECT_EQ(fs::symlink_status(folder / "pipe").type(), fs::file_type::regular);
}

// The installer is picked among regular files only: a link named like one
// (even to a real program) and a folder named like one do not count.
TEST_F(InstallTest, InstallerIsARegularFile) {
  const fs::path folder = root_ / "listing";
  fs::create_directories(folder / "folder.exe");
  fs::create_symlink("/bin/sh", folder / "link.exe");
  fs::create_symlink("/bin/sh", folder / "link.msi");
  auto found = find_installer_in_folder(folder);
  ASSERT_FALSE(found) << found->path;
  EXPECT_EQ(found.error().kind, UpdateError::Kind::InstallerNotInArchive);

  write_file(folder / "PELRO-setup.exe", "MZ");
  found = find_installer_in_folder(folder);
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->path, folder / "PELRO-setup.exe");
}

// A temporary folder reached through symbolic links (a linked /tmp or home):
// the release is extracted and its installer started all the same.
TEST_F(InstallTest, TemporaryFolderThroughALink) {
  fs::create_directory_symlink(tmp_, root_ / "linked-tmp");
  setenv("TMPDIR", (root_ / "linked-tmp").c_str(), 1);
  PendingUpdate update = pending({"/opt/pelro/pelro"});
  const fs::path program = recording_program();
  EXPECT_EXIT((void)install_release(update, zip("setup.zip"), program.string()), testing::ExitedWithCode(0), "");
  ASSERT_TRUE(wait_for_file(root_ / "args")) << "the stand-in installer never ran";
  const auto folders = update_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(read_file(folders[0] / "PELRO-setup.exe"), "MZ setup");
  EXPECT_TRUE(fs::is_regular_file(folders[0] / "sub" / "inner.msi"));
}

// A link, device or socket in the release fails the update before anything
// runs: the clean-up hook is not called and no program is started.
TEST_F(InstallTest, SpecialEntriesFailTheUpdateBeforeAnythingRuns) {
  int hook_runs = 0;
  PendingUpdate update = pending({"/opt/pelro/pelro"});
  update.pre_exit_hook = [&] { ++hook_runs; };
  const fs::path program = recording_program();
  for (const char* name : {"symlink_installer.zip", "char_device.zip", "block_device.zip", "socket.zip"}) {
    const UpdateError error = install_release(update, zip(name), program.string());
    EXPECT_EQ(error.kind, UpdateError::Kind::Archive) << name;
    EXPECT_NE(error.text.find("only files and folders are extracted"), std::string::npos) << error.text;
  }
  EXPECT_EQ(hook_runs, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(root_ / "args"));
}

TEST_F(InstallTest, UnknownFormatWritesNothing) {
  bool hook_ran = false;
  PendingUpdate update = pending({"/opt/pelro/pelro"});
  update.pre_exit_hook = [&] { hook_ran = true; };
  for (std::string data : {std::string("P"), std::string("PK\x01\x02", 4), std::string("\x7F" "ELF")}) {
    const UpdateError error = install_release(update, to_bytes(data), "/bin/true");
    EXPECT_EQ(error.kind, UpdateError::Kind::InvalidInstallerFormat);
    EXPECT_EQ(error.text, "invalid updater binary format");
  }
  EXPECT_TRUE(update_folders().empty());
  EXPECT_FALSE(hook_ran);
}

// A failed start: the hook has run, the folder goes with the written
// installer, and the error names the system's message.
TEST_F(InstallTest, FailedStartOfAWrittenInstaller) {
  int hook_runs = 0;
  PendingUpdate update = pending({"/opt/pelro/pelro", "--x"});
  update.pre_exit_hook = [&] { ++hook_runs; };
  const UpdateError error = install_release(update, to_bytes("MZ setup"), (root_ / "missing-program").string());
  EXPECT_EQ(error.kind, UpdateError::Kind::InstallerLaunchFailed);
  EXPECT_EQ(error.text, "No such file or directory (os error 2)");
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(update_folders().empty());
}

// From an archive: its extracted entries go too, whatever made the attempt
// fail.
TEST_F(InstallTest, FailedStartOfAnExtractedInstaller) {
  int hook_runs = 0;
  PendingUpdate update = pending({"/opt/pelro/pelro"});
  update.pre_exit_hook = [&] { ++hook_runs; };
  const UpdateError error = install_release(update, zip("package.zip"), (root_ / "missing-program").string());
  EXPECT_EQ(error.kind, UpdateError::Kind::InstallerLaunchFailed);
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(update_folders().empty());

  // An archive without an installer, or with a refused entry after good ones,
  // ends before the hook, and nothing of it stays either.
  const UpdateError none = install_release(update, zip("no_installer.zip"), "/bin/true");
  EXPECT_EQ(none.kind, UpdateError::Kind::InstallerNotInArchive);
  EXPECT_TRUE(update_folders().empty());
  for (const char* name : {"dotdot.zip", "symlink_replaced.zip", "char_device.zip", "garbage.zip"}) {
    const UpdateError hostile = install_release(update, zip(name), "/bin/true");
    EXPECT_EQ(hostile.kind, UpdateError::Kind::Archive) << name;
    EXPECT_TRUE(update_folders().empty()) << name;
  }
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(fs::is_empty(zip_outside_));
}

// The whole step: the setup program is written, the hook runs, the program
// is started with the launcher's arguments after "/ARGS" exactly as they were,
// and the process ends with exit code 0.
TEST_F(InstallTest, SuccessfulStartEndsTheProcess) {
  const std::vector<std::string> launcher_args = {
      "--x", "a b", "/c", "", R"(say "hi")", R"(q"uote)", R"(end\)", R"(sp ace\)", R"(back\\"slash)",
      "tab\there", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", R"(\\server\share\)", "-k=v w"};
  std::vector<std::string> current_args = {"/opt/pelro/pelro"};
  current_args.insert(current_args.end(), launcher_args.begin(), launcher_args.end());
  PendingUpdate update = pending(current_args);
  const fs::path hook_marker = root_ / "hook";
  update.pre_exit_hook = [&] { write_file(hook_marker, "ran"); };
  const fs::path program = recording_program();

  EXPECT_EXIT((void)install_release(update, to_bytes("MZ\x90 setup program"), program.string()),
              testing::ExitedWithCode(0), "");

  const auto recorded = wait_for_file(root_ / "args");
  ASSERT_TRUE(recorded) << "the stand-in installer never ran";
  std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), launcher_args.begin(), launcher_args.end());
  EXPECT_EQ(split_nul(*recorded), expected);
  EXPECT_EQ(read_file(root_ / "args.hook"), "hook-ran\n");  // the hook ran before the start

  const auto folders = update_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(read_file(folders[0] / "PELRO-0.2.0-installer.exe"), "MZ\x90 setup program");  // left for the installer
}

}  // namespace
}  // namespace pelro
