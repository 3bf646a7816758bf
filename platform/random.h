// Bytes from the operating system's cryptographic random generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace pelro::platform {

[[nodiscard]] std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

}  // namespace pelro::platform
