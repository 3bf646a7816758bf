// The executable's own application icon as RGBA pixels, and the pure pixel
// steps of reading it that both builds share.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pelro::platform {

// Pixels of an icon: 8-bit red, green, blue, alpha per pixel, rows from top
// to bottom; rgba.size() == width * height * 4.
struct IconPixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Loads the executable's application icon (icon resource 32512) at the
// system's icon size. Windows only: the posix build has no resources and
// always returns an error. The error text is for diagnosis only.
[[nodiscard]] std::expected<IconPixels, std::string> load_window_icon();

// A side of the icon from the system's metric: 0 or negative means 32.
std::uint32_t icon_side(int metric);

// Reads the mask's pixels, 4 bytes each, as the system gives them (blue first).
using ReadMaskPixels = std::function<std::expected<std::vector<std::uint8_t>, std::string>()>;

// Turns an icon's colour pixels, 4 bytes each in the system's order (blue,
// green, red, alpha), into RGBA. When every alpha byte is 0 the image carries
// no alpha of its own: then, and only then, the mask is read and gives the
// alpha, 255 where the mask pixel's first byte is 0 (black, opaque) and 0
// elsewhere, for the pixels both buffers have. Fails only when reading the
// mask fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> icon_rgba_from_bgra(std::vector<std::uint8_t> bgra,
                                                                                        const ReadMaskPixels& read_mask);

}  // namespace pelro::platform
