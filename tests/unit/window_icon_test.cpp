// The default window icon: the pure pixel steps (size from the system metric,
// alpha from the mask only when the image has none, blue-first to red-first),
// the bundle icons the Windows resource is made from, and the Linux build,
// which has no icon resource and so no default icon.
#include "platform/window_icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/app_context.h"

namespace {

using pelro::platform::icon_rgba_from_bgra;
using pelro::platform::icon_side;
using Bytes = std::vector<std::uint8_t>;

// A mask reader that counts its calls and hands out `mask`.
struct MaskSource {
  Bytes mask;
  int reads = 0;
  pelro::platform::ReadMaskPixels reader() {
    return [this]() -> std::expected<Bytes, std::string> {
      ++reads;
      return mask;
    };
  }
};

Bytes convert(Bytes bgra, MaskSource& source) {
  auto rgba = icon_rgba_from_bgra(std::move(bgra), source.reader());
  EXPECT_TRUE(rgba.has_value()) << (rgba ? "" : rgba.error());
  return rgba ? *rgba : Bytes{};
}

TEST(WindowIconPixels, SideFromTheSystemMetric) {
  const struct {
    int metric;
    std::uint32_t side;
  } cases[] = {{-2147483647 - 1, 32}, {-1, 32}, {0, 32}, {1, 1}, {16, 16}, {31, 31}, {48, 48}, {256, 256}};
  for (const auto& c : cases) EXPECT_EQ(icon_side(c.metric), c.side) << "metric " << c.metric;
}

TEST(WindowIconPixels, ImageWithAlphaKeepsItAndNeverReadsTheMask) {
  MaskSource source{.mask = Bytes(12, 0)};
  // Three pixels, blue first; only the last has a non-zero alpha, so every
  // pixel must be looked at before deciding.
  const Bytes bgra = {0x10, 0x20, 0x30, 0x00,  //
                      0xFF, 0x00, 0x80, 0x00,  //
                      0x01, 0x02, 0x03, 0x07};
  EXPECT_EQ(convert(bgra, source), (Bytes{0x30, 0x20, 0x10, 0x00,  //
                                          0x80, 0x00, 0xFF, 0x00,  //
                                          0x03, 0x02, 0x01, 0x07}));
  EXPECT_EQ(source.reads, 0);
}

TEST(WindowIconPixels, ImageWithoutAlphaTakesItFromTheMask) {
  // Mask pixels as GetDIBits gives a 1-bit mask: black 00 00 00 00 is opaque,
  // white FF FF FF 00 transparent. Only the first byte counts.
  MaskSource source{.mask = {0x00, 0x00, 0x00, 0x00,  //
                             0xFF, 0xFF, 0xFF, 0x00,  //
                             0x00, 0xFF, 0xFF, 0xFF,  //
                             0x01, 0x00, 0x00, 0x00}};
  const Bytes bgra = {0x10, 0x20, 0x30, 0x00,  //
                      0x40, 0x50, 0x60, 0x00,  //
                      0x70, 0x80, 0x90, 0x00,  //
                      0xA0, 0xB0, 0xC0, 0x00};
  EXPECT_EQ(convert(bgra, source), (Bytes{0x30, 0x20, 0x10, 0xFF,  //
                                          0x60, 0x50, 0x40, 0x00,  //
                                          0x90, 0x80, 0x70, 0xFF,  //
                                          0xC0, 0xB0, 0xA0, 0x00}));
  EXPECT_EQ(source.reads, 1);
}

TEST(WindowIconPixels, MaskOfAnotherLengthCoversOnlyThePixelsBothHave) {
  const Bytes bgra = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  MaskSource shorter{.mask = {0, 0, 0, 0}};
  EXPECT_EQ(convert(bgra, shorter), (Bytes{3, 2, 1, 0xFF, 6, 5, 4, 0, 9, 8, 7, 0}));
  MaskSource longer{.mask = Bytes(40, 0)};
  EXPECT_EQ(convert(bgra, longer), (Bytes{3, 2, 1, 0xFF, 6, 5, 4, 0xFF, 9, 8, 7, 0xFF}));
  MaskSource none{};
  EXPECT_EQ(convert(bgra, none), (Bytes{3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0}));
}

TEST(WindowIconPixels, FailingMaskReadFailsTheIcon) {
  const auto result = icon_rgba_from_bgra(Bytes(16, 0), [] {
    return std::expected<Bytes, std::string>(std::unexpected("GetDIBits copied 0 of 2 scan lines"));
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "GetDIBits copied 0 of 2 scan lines");
}

TEST(WindowIconPosix, NoIconResourceSoTheRecordHasNoDefaultIcon) {
  const auto icon = pelro::platform::load_window_icon();
  ASSERT_FALSE(icon.has_value());
  EXPECT_EQ(icon.error(), "no icon resource on this platform");

  const auto context = pelro::build_app_context(pelro::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_FALSE(context->default_window_icon.has_value());
  EXPECT_EQ(context->package.version.to_string(), "0.1.2");
  EXPECT_TRUE(context->assets.lookup("/index.html").has_value());
}

// The bundle icons as icons/make-icons.sh leaves them.
Bytes read_file(const std::string& name) {
  std::ifstream in(std::string(PELRO_ICONS_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 |
         b.at(at + 3);
}

TEST(BundleIcons, PngsAreRgbaOfTheirSizes) {
  const struct {
    const char* name;
    std::uint32_t side;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes png = read_file(c.name);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_EQ(be32(png, 16), c.side);  // IHDR width
    EXPECT_EQ(be32(png, 20), c.side);  // IHDR height
    EXPECT_EQ(png[24], 8);             // bits per channel
    EXPECT_EQ(png[25], 6);             // RGBA
  }
}

// Every image an uncompressed 32-bit DIB (wine loads no PNG-compressed icon
// image), with the AND mask after its pixels, at the sizes the system picks from.
TEST(BundleIcons, IcoHoldsSixUncompressed32BitImages) {
  const Bytes ico = read_file("icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);  // reserved
  EXPECT_EQ(le(ico, 2, 2), 1u);  // icon
  ASSERT_EQ(le(ico, 4, 2), 6u);
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint32_t side = sides[i];
    SCOPED_TRACE("image of " + std::to_string(side) + " px");
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(le(ico, entry, 1), side % 256);  // 0 stands for 256
    EXPECT_EQ(le(ico, entry + 1, 1), side % 256);
    EXPECT_EQ(le(ico, entry + 6, 2), 32u);  // bits per pixel
    const std::uint32_t size = le(ico, entry + 8, 4);
    const std::uint32_t offset = le(ico, entry + 12, 4);
    const std::uint32_t mask_row = (side + 31) / 32 * 4;
    EXPECT_EQ(size, 40 + side * side * 4 + mask_row * side);
    ASSERT_LE(std::size_t{offset} + size, ico.size());
    EXPECT_EQ(le(ico, offset, 4), 40u);           // BITMAPINFOHEADER, not a PNG
    EXPECT_EQ(le(ico, offset + 4, 4), side);      // width
    EXPECT_EQ(le(ico, offset + 8, 4), 2 * side);  // height of pixels and mask
    EXPECT_EQ(le(ico, offset + 14, 2), 32u);      // bit count
    EXPECT_EQ(le(ico, offset + 16, 4), 0u);       // BI_RGB
  }
}

}  // namespace
