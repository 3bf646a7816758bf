// The default window icon from the executable's own icon resource: loaded at
// the system's icon size, its colour (and, without alpha, mask) bitmap read as
// 32-bit top-down pixels, then turned into RGBA. Every handle taken here is
// released on every path before returning.
#include "platform/window_icon.h"

#include <windows.h>

#include <utility>

#include "platform/win32/wide.h"

namespace pelro::platform {

namespace {

// The system's application icon identifier.
constexpr WORD kApplicationIcon = 32512;

std::string last_error_text() { return os_error_text(GetLastError()); }

bool valid(HBITMAP bitmap) { return bitmap != nullptr && bitmap != reinterpret_cast<HBITMAP>(-1); }

struct IconHandle {
  HICON icon;
  ~IconHandle() { DestroyIcon(icon); }
};

struct BitmapHandle {
  HBITMAP bitmap;
  ~BitmapHandle() {
    if (valid(bitmap)) DeleteObject(bitmap);
  }
};

struct MemoryDc {
  HDC dc;
  ~MemoryDc() {
    if (dc) DeleteDC(dc);
  }
};

// The bitmap's pixels as 32-bit values, rows from top to bottom, in the
// system's byte order (blue, green, red, fourth byte).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_bitmap_pixels(HBITMAP bitmap, int width,
                                                                                   int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;

  const MemoryDc context{CreateCompatibleDC(nullptr)};
  // GetDIBits need not set the last error when it copies too few lines: clear
  // it first so a stale code from an earlier call is not reported as the cause.
  SetLastError(0);
  const int copied = GetDIBits(context.dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  if (copied == height) return pixels;

  if (const DWORD code = GetLastError(); code != 0) return std::unexpected(os_error_text(code));
  return std::unexpected("GetDIBits copied " + std::to_string(copied) + " of " + std::to_string(height) +
                         " scan lines (HRESULT 0x80004005)");
}

}  // namespace

std::expected<IconPixels, std::string> load_window_icon() {
  const std::uint32_t width = icon_side(GetSystemMetrics(SM_CXICON));
  const std::uint32_t height = icon_side(GetSystemMetrics(SM_CYICON));
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);

  const HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return std::unexpected(last_error_text());

  const HANDLE loaded = LoadImageW(module, MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON, w, h, LR_DEFAULTCOLOR);
  if (loaded == nullptr || loaded == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  // Declared in this order, the guards release the colour bitmap, then the
  // mask, then the icon.
  const IconHandle icon{static_cast<HICON>(loaded)};

  ICONINFO parts{};
  if (!GetIconInfo(icon.icon, &parts)) return std::unexpected(last_error_text());
  const BitmapHandle mask{parts.hbmMask};
  const BitmapHandle colour{parts.hbmColor};

  if (!valid(colour.bitmap))
    return std::unexpected("monochrome icons are not supported (os error " + std::to_string(ERROR_NOT_SUPPORTED) + ")");

  auto bgra = read_bitmap_pixels(colour.bitmap, w, h);
  if (!bgra) return std::unexpected(std::move(bgra.error()));

  auto rgba = icon_rgba_from_bgra(std::move(*bgra), [&] { return read_bitmap_pixels(mask.bitmap, w, h); });
  if (!rgba) return std::unexpected(std::move(rgba.error()));
  return IconPixels{std::move(*rgba), width, height};
}

}  // namespace pelro::platform
