// The text of a system error on posix: strerror's message, then " (os error N)".
#pragma once

#include <cstring>
#include <string>

namespace pelro::platform {

inline std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace pelro::platform
