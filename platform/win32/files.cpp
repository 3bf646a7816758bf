/*
 * Wraps three Win32 file-system calls: finding the temporary directory, and creating a directory
 * or a file only when nothing already has that name. Every failure becomes a FileError that
 * carries the system's message and two flags. The first flag is set when the name already existed.
 * The second is set when the failure came after the file was created, while writing or closing it.
 */
#include "platform/files.h"

#include <algorithm>

#include "platform/win32/wide.h"

namespace pelro::platform {

std::filesystem::path temp_directory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    // When the buffer is too small, GetTempPathW returns the size it needs, counting the
    // terminator; otherwise it returns the length without it. For example, a 300-character path
    // gives 301 with the 261-character buffer, so the loop grows the buffer and calls again. A
    // failure returns 0, which gives an empty path.
    const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(n + 1);
  }
}

std::expected<void, FileError> create_new_directory(const std::filesystem::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    return std::unexpected(FileError{os_error_text(error), error == ERROR_ALREADY_EXISTS, false});
  }
  return {};
}

std::expected<void, FileError> write_new_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return std::unexpected(
        FileError{os_error_text(error), error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS, false});
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Each WriteFile call takes at most 1 GiB, so a DWORD can hold the length. A 3 GiB span takes
    // three calls, or more if a call writes less than it was asked to.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      // The partly written file stays on disk; only the handle is released.
      CloseHandle(file);
      return std::unexpected(FileError{os_error_text(error), false, true});
    }
    done += written;
  }
  if (!CloseHandle(file)) return std::unexpected(FileError{os_error_text(GetLastError()), false, true});
  return {};
}

}  // namespace pelro::platform
