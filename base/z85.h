// Z85 (ZeroMQ RFC 32): binary data as printable text, 5 characters for every
// 4 bytes. The window shell writes its page-bridge key in this form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelro {

// The text form of `data`; nothing when its length is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> data);

// The bytes of a Z85 text; nothing when its length is not a multiple of 5, a
// character is outside the alphabet, or a group exceeds 32 bits.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace pelro
