// File-system operations the installer start needs: the user's temporary
// folder, and folders and files that must be new. Errors carry the system's
// own message followed by " (os error N)".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace pelro::platform {

struct FileError {
  std::string message;          // the system's message, then " (os error N)"
  bool already_exists = false;  // the name was taken; nothing was made
  bool made = false;            // the file was made before the failure
};

// The user's temporary folder as the system reports it (Windows: GetTempPathW;
// posix: TMPDIR when set and not empty, else /tmp).
std::filesystem::path temp_directory();

// Makes the folder `path`, which must not exist yet. On posix only the owner
// may enter it, as with any private temporary folder.
[[nodiscard]] std::expected<void, FileError> create_new_directory(const std::filesystem::path& path);

// Makes the file `path`, which must not exist yet, writes all of `bytes` into
// it and closes it. A failure after the file was made leaves it in place and
// says so (`made`), so the caller decides whether to delete it.
[[nodiscard]] std::expected<void, FileError> write_new_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes);

}  // namespace pelro::platform
