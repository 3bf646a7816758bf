#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <memory>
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
  return UpdateError{UpdateError::Kind::Archive, message ? message : fallback};
}

std::string release_name(std::string_view app_name, std::string_view version) {
  std::string name(app_name);
  name += '-';
  name += version;
  return name;
}

}  // namespace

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
  auto folder = make_update_temp_dir(app_name, version);
  if (!folder) return std::unexpected(folder.error());
  std::filesystem::path file =
      *folder / (release_name(app_name, version) + "-installer" + std::string(installer_extension(kind)));
  auto written = platform::write_new_file(file, bytes);
  if (!written) {
    if (written.error().made) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
    return std::unexpected(io_error(written.error().message));
  }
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
    archive_entry_set_pathname(entry, (base + "/" + name).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return std::unexpected(archive_error(out.get(), "cannot extract an entry"));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) return std::unexpected(archive_error(in.get(), "cannot read an entry"));
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
        return std::unexpected(archive_error(out.get(), "cannot write an entry"));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return std::unexpected(archive_error(out.get(), "cannot finish an entry"));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    return std::unexpected(archive_error(out.get(), "cannot finish the extraction"));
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
  const std::intptr_t code = platform::shell_execute(program, parameters);
  if (code > 32) platform::exit_process(0);
  return UpdateError{UpdateError::Kind::InstallerLaunchFailed, launch_error_text(code)};
}

UpdateError install_release(const PendingUpdate& update, std::vector<std::uint8_t> bytes) {
  return install_release(update, std::move(bytes), std::nullopt);
}

UpdateError install_release(const PendingUpdate& update, std::vector<std::uint8_t> bytes,
                            const std::optional<std::string>& program) {
  const auto kind = detect_installer_kind(bytes);
  if (!kind) return UpdateError{UpdateError::Kind::InvalidInstallerFormat, kInvalidInstallerFormatText};

  FoundInstaller installer{InstallerKind::SetupProgram, {}};
  bool written = false;  // a file of ours, deleted again if the start fails
  if (*kind == InstallerKind::Archive) {
    auto folder = make_update_temp_dir(update.app_name, update.version);
    if (!folder) return folder.error();
    if (auto extracted = extract_zip_archive(bytes, *folder); !extracted) return extracted.error();
    auto found = find_installer_in_folder(*folder);
    if (!found) return found.error();
    installer = std::move(*found);
  } else {
    auto file = write_installer_file(update.app_name, update.version, *kind, bytes);
    if (!file) return file.error();
    installer = FoundInstaller{*kind, std::move(*file)};
    written = true;
  }
  bytes = {};

  if (update.pre_exit_hook) update.pre_exit_hook();

  const std::string path = path_text(installer.path);
  const auto& windows = update.settings.windows;
  const std::vector<std::string> arguments = build_installer_arguments(
      installer.kind, path, windows.install_mode, update.relaunch, update.current_args, windows.installer_args);
  const std::string started =
      program ? *program : installer_program(installer.kind, path, platform::environment_variable("SYSTEMROOT"));
  UpdateError error = launch_installer(started, join_installer_arguments(arguments));
  if (written) {
    std::error_code ignored;
    std::filesystem::remove(installer.path, ignored);
  }
  return error;
}

}  // namespace pelro
