// Hands an address to the system's default handler for its scheme.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pelro::platform {

[[nodiscard]] std::expected<void, std::string> open_url(std::string_view url);

}  // namespace pelro::platform
