/*
 * Converts between bytes and Z85 text, five alphabet characters for each four bytes. The encoder
 * reads each group as a big-endian 32-bit number and writes its base-85 digits. The decoder maps
 * characters through a table built at compile time, rebuilds the number and splits it back into
 * four bytes. Empty input gives an empty result.
 */
#include "base/z85.h"

#include <array>

namespace pelro {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

// Character -> digit value, -1 for characters outside the alphabet.
constexpr std::array<std::int8_t, 256> make_digits() {
  std::array<std::int8_t, 256> d{};
  // Every byte starts at -1, so any character outside the alphabet makes the decoder fail.
  for (auto& x : d) x = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    d[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return d;
}
constexpr auto kDigits = make_digits();

}  // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> data) {
  if (data.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(data.size() / 4 * 5);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    // Each group of four bytes is a big-endian 32-bit number written in base
    // 85, most significant digit first.
    std::uint32_t value = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                          (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
    char group[5];
    // Digits are filled from the right. For example, value 85 leaves 0 at k=4 and 1 at k=3, giving
    // "00010".
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t value = 0;  // five base-85 digits can exceed 32 bits
    for (std::size_t k = 0; k < 5; ++k) {
      const int d = kDigits[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      value = value * 85 + static_cast<std::uint64_t>(d);
    }
    // Five digits can reach 85^5-1 = 4437053124, which is more than 32 bits can hold, so such
    // groups are rejected.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    // Bytes come out most significant first, mirroring how the encoder packs them.
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

}  // namespace pelro
