#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/shell_execute.h"
#include "updater/entry_name.h"

namespace pelro {

namespace {

UpdateError io_error(std::string text) { return UpdateError{UpdateError::Kind::Io, std::move(text)}; }

UpdateError io_error(const std::error_code& ec) {
  return io_error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

UpdateError archive_error(archive* a, const char* fallback) {
  const char* message = archive_error_string(a);
  return UpdateError{UpdateError::Kind::Archive, message && *message ? message : fallback};
}

// An error of the disk writer. It names the failed step ("Write failed",
// "Can't create '…'") and keeps the system's errno aside: the system's
// message and number are added, so that a full disk says so.
UpdateError disk_error(archive* a, const char* fallback) {
  UpdateError error = archive_error(a, fallback);
  const int system_error = archive_errno(a);
  if (system_error > 0)
    error.text += ": " + std::generic_category().message(system_error) + " (os error " +
                  std::to_string(system_error) + ")";
  return error;
}

std::string release_name(std::string_view app_name, std::string_view version) {
  std::string name(app_name);
  name += '-';
  name += version;
  return name;
}

// Removes `path` and everything under it. A link is removed, never followed;
// a folder is first opened up to its owner (an entry may have been extracted
// read-only), so that what is inside can go too.
void remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  std::error_code ignored;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), S_IRWXU);
    std::vector<std::filesystem::path> children;
    for (std::filesystem::directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored))
      children.push_back(it->path());
    for (const auto& child : children) remove_tree(child);
  }
  std::filesystem::remove(path, ignored);
}

// The update folder of one attempt. Unless kept, it goes with everything
// written into it when the attempt ends: an attempt that fails leaves
// nothing behind. An installer that starts ends the process first, so its
// folder stays for it.
class UpdateFolder {
 public:
  explicit UpdateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  UpdateFolder(const UpdateFolder&) = delete;
  UpdateFolder& operator=(const UpdateFolder&) = delete;
  ~UpdateFolder() {
    if (!kept_) remove_tree(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// Writes the whole release into the new file `file`; a failed write deletes
// the file again.
UpdateResult<void> write_release_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  auto written = platform::write_new_file(file, bytes);
  if (!written) {
    if (written.error().made) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
    return std::unexpected(io_error(written.error().message));
  }
  return {};
}

std::filesystem::path installer_file_path(const std::filesystem::path& folder, std::string_view app_name,
                                          std::string_view version, InstallerKind kind) {
  return folder / (release_name(app_name, version) + "-installer" + std::string(installer_extension(kind)));
}

}  // namespace

InstallerStartGate::Entry InstallerStartGate::enter() {
  waiting_.fetch_add(1);
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_.fetch_sub(1);
  return lock;
}

int InstallerStartGate::waiting() const { return waiting_.load(); }

InstallerStartGate& installer_start_gate() {
  static InstallerStartGate gate;
  return gate;
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

FolderSuffix random_folder_suffix() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  while (suffix.size() < 6) {
    std::uint8_t bytes[16];
    if (auto drawn = platform::random_bytes(bytes); !drawn) return std::unexpected(std::move(drawn.error()));
    for (const std::uint8_t b : bytes) {
      // 248 = 4 * 62: taking only bytes below it keeps the draw uniform.
      if (b < 248 && suffix.size() < 6) suffix += kAlphabet[b % kAlphabet.size()];
    }
  }
  return suffix;
}

UpdateResult<std::filesystem::path> make_update_temp_dir(const std::filesystem::path& parent,
                                                         std::string_view app_name, std::string_view version,
                                                         const std::function<FolderSuffix()>& draw) {
  const std::string prefix = release_name(app_name, version) + "-updater-";
  for (int attempt = 0; attempt < kTempDirAttempts; ++attempt) {
    auto suffix = draw();
    if (!suffix) return std::unexpected(io_error(suffix.error()));
    std::filesystem::path folder = parent / (prefix + *suffix);
    auto made = platform::create_new_directory(folder);
    if (made) return folder;
    if (!made.error().already_exists) return std::unexpected(io_error(made.error().message));
  }
  return std::unexpected(io_error(kTooManyTempFilesText));
}

UpdateResult<std::filesystem::path> make_update_temp_dir(std::string_view app_name, std::string_view version) {
  return make_update_temp_dir(platform::temp_directory(), app_name, version, random_folder_suffix);
}

UpdateResult<std::filesystem::path> write_installer_file(std::string_view app_name, std::string_view version,
                                                         InstallerKind kind, std::span<const std::uint8_t> bytes) {
  auto made = make_update_temp_dir(app_name, version);
  if (!made) return std::unexpected(made.error());
  UpdateFolder folder(std::move(*made));
  std::filesystem::path file = installer_file_path(folder.path(), app_name, version, kind);
  if (auto written = write_release_file(file, bytes); !written) return std::unexpected(written.error());
  folder.keep();
  return file;
}

const char* refused_entry_kind(archive_entry* entry) {
  if (archive_entry_hardlink(entry)) return "a hard link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return nullptr;
    case AE_IFDIR: return nullptr;
    case AE_IFLNK: return "a symbolic link";
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFIFO: return "a FIFO";
    case AE_IFSOCK: return "a socket";
    default: return "of an unknown type";
  }
}

namespace {

UpdateError archive_refusal(std::string text) { return UpdateError{UpdateError::Kind::Archive, std::move(text)}; }

}  // namespace

UpdateResult<void> extract_zip_archive(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder) {
  using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
  using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
  Reader in(archive_read_new(), archive_read_free);
  Writer out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return std::unexpected(archive_refusal("out of memory"));
  if (archive_read_support_format_zip(in.get()) != ARCHIVE_OK)
    return std::unexpected(archive_error(in.get(), "cannot read ZIP archives"));
  // Every entry goes under `folder`: libarchive refuses ".." components and
  // any path through a symbolic link on disk. Entry names are made absolute by
  // putting the folder in front, so the folder is first resolved to its real
  // path: a temporary folder reached through a link (a linked /tmp or home)
  // would otherwise count as a path through a link. The name check is ours,
  // made before that, with Windows' path rules.
  if (archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS) !=
      ARCHIVE_OK)
    return std::unexpected(archive_error(out.get(), "cannot set the extraction options"));
  std::error_code ec;
  const std::filesystem::path real_folder = std::filesystem::canonical(folder, ec);
  if (ec) return std::unexpected(io_error(ec));
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(archive_error(in.get(), "cannot open the archive"));

  const std::string base = path_text(real_folder);
  // Each file written, with the size its entry gives it: checked on disk once
  // the extraction is done (the same name twice: the last entry counts).
  std::map<std::string, la_int64_t> files;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(archive_error(in.get(), "cannot read the archive"));
    const char* name = archive_entry_pathname(entry);
    const std::string_view shown = name ? name : "";
    if (auto problem = entry_name_problem(shown))
      return std::unexpected(archive_refusal(std::string(*problem) + ": " + std::string(shown)));
    // Only files and folders: a link could point the installer or a later
    // entry anywhere, and devices, FIFOs and sockets have no place in a release.
    if (const char* kind = refused_entry_kind(entry))
      return std::unexpected(archive_refusal("the archive entry " + std::string(shown) + " is " + kind +
                                             "; only files and folders are extracted"));
    const std::string target = base + "/" + name;
    archive_entry_set_pathname(entry, target.c_str());
    // Every step of the disk writer must succeed outright: it reports a failed
    // write (a full disk, say) as a mere warning and would leave a file cut
    // short or padded with holes, which must never be started.
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::unexpected(disk_error(out.get(), "cannot extract an entry"));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t end = 0;  // how far the data handed to the writer reaches
    for (;;) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) return std::unexpected(archive_error(in.get(), "cannot read an entry"));
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return std::unexpected(disk_error(out.get(), "cannot write an entry"));
      end = std::max(end, offset + static_cast<la_int64_t>(size));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected(disk_error(out.get(), "cannot finish an entry"));
    if (archive_entry_filetype(entry) == AE_IFREG)
      files[target] = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : end;
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return std::unexpected(disk_error(out.get(), "cannot finish the extraction"));
  // What was written is what the archive holds: each file a regular file of
  // its entry's size.
  for (const auto& [path, size] : files) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
      return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
    if (!S_ISREG(st.st_mode) || st.st_size != size)
      return std::unexpected(archive_refusal("the extracted file " + path.substr(base.size() + 1) + " has " +
                                             std::to_string(st.st_size) + " bytes, its archive entry " +
                                             std::to_string(size)));
  }
  return {};
}

UpdateResult<FoundInstaller> find_installer_in_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(io_error(ec));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Regular files only, the entry itself and not what a link points at.
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular) continue;
    const std::filesystem::path& path = it->path();
    if (path.extension() == ".exe") return FoundInstaller{InstallerKind::SetupProgram, path};
    if (path.extension() == ".msi") return FoundInstaller{InstallerKind::InstallerPackage, path};
  }
  if (ec) return std::unexpected(io_error(ec));
  return std::unexpected(UpdateError{UpdateError::Kind::InstallerNotInArchive, kInstallerNotInArchiveText});
}

UpdateError launch_installer(const std::string& program, const std::string& parameters) {
  const platform::ShellExecuteResult started = platform::shell_execute(program, parameters);
  if (started.code > 32) platform::exit_process(0);
  return UpdateError{UpdateError::Kind::InstallerLaunchFailed, launch_error_text(started.code, started.system_error)};
}

UpdateError install_release(const PendingUpdate& update, std::vector<std::uint8_t> bytes) {
  return install_release(update, std::move(bytes), std::nullopt);
}

UpdateError install_release(const PendingUpdate& update, std::vector<std::uint8_t> bytes,
                            const std::optional<std::string>& program) {
  const auto kind = detect_installer_kind(bytes);
  if (!kind) return UpdateError{UpdateError::Kind::InvalidInstallerFormat, kInvalidInstallerFormatText};

  // One installer per process: the first task here holds the gate until its
  // installer has started (which ends the process) or its attempt has failed;
  // another one waits, before making any folder of its own.
  const InstallerStartGate::Entry entered = installer_start_gate().enter();

  auto made = make_update_temp_dir(update.app_name, update.version);
  if (!made) return made.error();
  // From here on, every failure removes the folder with what was written.
  UpdateFolder folder(std::move(*made));
  FoundInstaller installer{InstallerKind::SetupProgram, {}};
  if (*kind == InstallerKind::Archive) {
    if (auto extracted = extract_zip_archive(bytes, folder.path()); !extracted) return extracted.error();
    auto found = find_installer_in_folder(folder.path());
    if (!found) return found.error();
    installer = std::move(*found);
  } else {
    std::filesystem::path file = installer_file_path(folder.path(), update.app_name, update.version, *kind);
    if (auto written = write_release_file(file, bytes); !written) return written.error();
    installer = FoundInstaller{*kind, std::move(file)};
  }
  bytes = {};

  if (update.pre_exit_hook) update.pre_exit_hook();

  const std::string path = path_text(installer.path);
  const auto& windows = update.settings.windows;
  const std::vector<std::string> arguments = build_installer_arguments(
      installer.kind, path, windows.install_mode, update.relaunch, update.current_args, windows.installer_args);
  const std::string started =
      program ? *program : installer_program(installer.kind, path, platform::environment_variable("SYSTEMROOT"));
  return launch_installer(started, join_installer_arguments(arguments));
}

}  // namespace pelro
