/*
 * Posix versions of the temporary-folder and must-be-new file operations, built on mkdir and open
 * with O_EXCL, so a taken name fails with EEXIST and is reported through already_exists instead of
 * being reused.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/os_error.h"

namespace pelro::platform {

std::filesystem::path temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so /tmp is used.
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

std::expected<void, FileError> create_new_directory(const std::filesystem::path& path) {
  // Mode 0700 keeps the folder to its owner; the process umask can only narrow it further.
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int error = errno;
    return std::unexpected(FileError{os_error_text(error), error == EEXIST, false});
  }
  return {};
}

std::expected<void, FileError> write_new_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
  // O_EXCL makes the open fail when the name exists, so nothing already there is overwritten;
  // O_CLOEXEC keeps the descriptor out of started programs.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(FileError{os_error_text(error), error == EEXIST, false});
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`, and EINTR retries.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      // The file exists by now, so `made` is true and the caller chooses whether to remove it.
      return std::unexpected(FileError{os_error_text(error), false, true});
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(FileError{os_error_text(errno), false, true});
  return {};
}

}  // namespace pelro::platform
