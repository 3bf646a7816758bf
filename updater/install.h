// The installer start: turns the verified release bytes into a running
// installer and ends the launcher. The release is written (or, for a ZIP
// archive, extracted) into a new folder under the user's temporary folder, the
// window shell cleans up, and the installer is started through the system
// shell; a successful start ends the process with exit code 0.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/install_command.h"
#include "updater/update.h"

struct archive_entry;

namespace pelro {

inline constexpr const char* kInvalidInstallerFormatText = "invalid updater binary format";
inline constexpr const char* kInstallerNotInArchiveText = "binary for the current target not found in the archive";
inline constexpr const char* kTooManyTempFilesText = "too many temporary files exist";
inline constexpr int kTempDirAttempts = 65536;

// Makes the update folder `app_name`-`version`-updater-XXXXXX under the
// user's temporary folder, the X being 6 random characters from A-Z, a-z and
// 0-9, drawn again while the name is taken (at most 65,536 draws in all).
[[nodiscard]] UpdateResult<std::filesystem::path> make_update_temp_dir(std::string_view app_name, std::string_view version);

// 6 folder-name characters, or why none could be drawn.
using FolderSuffix = std::expected<std::string, std::string>;

// The same under `parent`, with `draw` giving the 6 characters of each
// attempt; a failed draw ends the attempts with its error.
[[nodiscard]] UpdateResult<std::filesystem::path> make_update_temp_dir(const std::filesystem::path& parent,
                                                                       std::string_view app_name, std::string_view version,
                                                                       const std::function<FolderSuffix()>& draw);

// 6 characters from A-Z, a-z and 0-9, from the system's random generator;
// the generator's error when it fails.
[[nodiscard]] FolderSuffix random_folder_suffix();

// Makes the update folder and writes the whole release into the new file
// `app_name`-`version`-installer.exe (or .msi) in it. A failed write removes
// the file and the folder again. Returns the file's path.
[[nodiscard]] UpdateResult<std::filesystem::path> write_installer_file(std::string_view app_name, std::string_view version,
                                                                       InstallerKind kind, std::span<const std::uint8_t> bytes);

// Extracts the ZIP archive `bytes` into `folder`, which may be reached through
// symbolic links. Only files and folders are extracted; an entry of another
// kind (see refused_entry_kind), or whose name would leave the folder (see
// entry_name_problem), or whose path runs through a symbolic link inside the
// folder ends the extraction with an Archive error; entries written before it
// stay (the caller removes the folder). Every step of the disk writer must
// succeed outright (a warning, such as a failed write, is an error), and
// afterwards each extracted file must be a regular file of its entry's size.
// Errors of the archive library carry its own message, and for the disk
// writer the system's message and error number when it gives one.
[[nodiscard]] UpdateResult<void> extract_zip_archive(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// What an archive entry other than a file or a folder is ("a symbolic link",
// "a hard link", "a character device", ...), or null for a file or a folder.
const char* refused_entry_kind(archive_entry* entry);

struct FoundInstaller {
  InstallerKind kind;  // SetupProgram or InstallerPackage
  std::filesystem::path path;
};

// The first entry of `folder`, in the order the listing gives, that is a
// regular file (not a link to one, not a folder) and whose extension is
// exactly "exe" or "msi" (lower case only).
[[nodiscard]] UpdateResult<FoundInstaller> find_installer_in_folder(const std::filesystem::path& folder);

// Starts `program` with the parameter text `parameters` through the system
// shell. On success the process ends here with exit code 0, from the calling
// thread; otherwise the error is returned (InstallerLaunchFailed).
UpdateError launch_installer(const std::string& program, const std::string& parameters);

// One installer per process. Each update task passes this gate before it
// makes its update folder and holds it until its installer has started, which
// ends the process, or until its attempt has failed; a task that arrives
// meanwhile waits, so it makes no folder and starts nothing while the process
// ends, and goes on only after a failed attempt.
class InstallerStartGate {
 public:
  using Entry = std::unique_lock<std::mutex>;
  [[nodiscard]] Entry enter();
  // How many tasks wait at the gate now.
  int waiting() const;

 private:
  std::mutex mutex_;
  std::atomic<int> waiting_{0};
};

// The process's one gate.
InstallerStartGate& installer_start_gate();

// The whole step. Returns only on failure; on success the process has ended.
// The pending update's `pre_exit_hook` runs before the command line is built,
// whatever the launch's outcome. Any failure after the update folder was made
// removes the folder with everything written into it (a link in it is
// removed, never followed).
[[nodiscard]] UpdateError install_release(const PendingUpdate& update, std::vector<std::uint8_t> bytes);

// The same, but starting `program` in place of the installer (or msiexec),
// with the same parameter text: lets a test see what the installer would get.
[[nodiscard]] UpdateError install_release(const PendingUpdate& update, std::vector<std::uint8_t> bytes,
                                          const std::optional<std::string>& program);

// A path as UTF-8 text, as the shell receives it.
std::string path_text(const std::filesystem::path& path);

}  // namespace pelro
