/*
 * Reads environment variables through getenv; a variable that is unset or whose bytes are not
 * valid UTF-8 gives nullopt.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "base/utf8.h"

namespace pelro::platform {

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !pelro::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace pelro::platform
