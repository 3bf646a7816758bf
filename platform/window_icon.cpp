// The pure steps of reading an icon: size defaulting, alpha from the mask and
// the byte order. The system calls are in posix/ and win32/window_icon.cpp.
#include "platform/window_icon.h"

#include <algorithm>
#include <utility>

namespace pelro::platform {

std::uint32_t icon_side(int metric) { return metric > 0 ? static_cast<std::uint32_t>(metric) : 32; }

std::expected<std::vector<std::uint8_t>, std::string> icon_rgba_from_bgra(std::vector<std::uint8_t> bgra,
                                                                          const ReadMaskPixels& read_mask) {
  const std::size_t pixels = bgra.size() / 4;
  bool has_alpha = false;
  for (std::size_t i = 0; i < pixels && !has_alpha; ++i) has_alpha = bgra[i * 4 + 3] != 0;

  if (!has_alpha) {
    auto mask = read_mask();
    if (!mask) return std::unexpected(std::move(mask.error()));
    const std::size_t common = std::min(pixels, mask->size() / 4);
    for (std::size_t i = 0; i < common; ++i) bgra[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
  }

  for (std::size_t i = 0; i < pixels; ++i) std::swap(bgra[i * 4], bgra[i * 4 + 2]);
  return bgra;
}

}  // namespace pelro::platform
