// Environment variables read as text.
#pragma once

#include <optional>
#include <string>

namespace pelro::platform {

// The value of the environment variable `name` as UTF-8 text; nullopt when it
// is not set or its value is not valid text.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace pelro::platform
