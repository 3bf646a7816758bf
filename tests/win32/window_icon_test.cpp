// The default window icon under the real system calls. This program carries
// the launcher's own icon resource (icons/pelro.rc) and loads it; small probe
// programs carry other resources: an image without alpha whose mask gives the
// transparency, a monochrome icon, and no icon at all.
#include "platform/window_icon.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using pelro::platform::icon_side;
using pelro::platform::load_window_icon;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::uint32_t le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The icon file this program was built with, from its RCDATA resource 1.
Bytes icon_file_bytes() {
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return {};
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
  return Bytes(data, data + SizeofResource(nullptr, found));
}

// The RGBA pixels, top row first, of the icon file's uncompressed 32-bit image
// of `side` px; nothing when the file has no such image.
std::optional<Bytes> ico_image_rgba(const Bytes& ico, std::uint32_t side) {
  if (ico.size() < 6) return std::nullopt;
  const std::uint32_t count = le(&ico[4], 2);
  for (std::uint32_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    const std::uint8_t* entry = &ico[6 + 16 * i];
    const std::uint32_t width = entry[0] ? entry[0] : 256;
    if (width != side || le(entry + 6, 2) != 32) continue;
    const std::uint32_t offset = le(entry + 12, 4);
    const std::size_t pixels_at = offset + 40;
    if (pixels_at + std::size_t{side} * side * 4 > ico.size()) return std::nullopt;
    Bytes rgba(std::size_t{side} * side * 4);
    for (std::uint32_t y = 0; y < side; ++y) {
      const std::uint8_t* row = &ico[pixels_at + std::size_t{side - 1 - y} * side * 4];  // stored bottom-up
      for (std::uint32_t x = 0; x < side; ++x) {
        std::uint8_t* out = &rgba[(std::size_t{y} * side + x) * 4];
        out[0] = row[x * 4 + 2];
        out[1] = row[x * 4 + 1];
        out[2] = row[x * 4 + 0];
        out[3] = row[x * 4 + 3];
      }
    }
    return rgba;
  }
  return std::nullopt;
}

std::size_t differing_pixels(const Bytes& a, const Bytes& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
  return n;
}

fs::path own_folder() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n)).parent_path();
}

const std::uint32_t system_width = icon_side(GetSystemMetrics(SM_CXICON));
const std::uint32_t system_height = icon_side(GetSystemMetrics(SM_CYICON));

TEST(WindowIcon, LaunchersOwnIcon) {
  std::printf("system icon size: %ux%u\n", system_width, system_height);
  const auto icon = load_window_icon();
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_TRUE(icon->width == system_width);
  EXPECT_TRUE(icon->height == system_height);
  EXPECT_TRUE(icon->rgba.size() == std::size_t{icon->width} * icon->height * 4);

  // At a size the file has, the system hands over that image unscaled.
  const auto expected = ico_image_rgba(icon_file_bytes(), icon->width);
  EXPECT_TRUE(expected.has_value());
  if (!expected || icon->width != icon->height) return;
  EXPECT_TRUE(std::equal(icon->rgba.begin(), icon->rgba.begin() + 4, expected->begin()));  // top-left, red first
  const std::size_t differing = differing_pixels(icon->rgba, *expected);
  std::printf("launcher's icon: %zu of %u pixels differ from icon.ico\n", differing, icon->width * icon->height);
  EXPECT_TRUE(icon->rgba == *expected);
  // The comparison means something only if the image has opaque, coloured pixels.
  const std::size_t centre = (std::size_t{icon->height / 2} * icon->width + icon->width / 2) * 4;
  EXPECT_TRUE(expected->at(centre + 3) == 255 &&
        (expected->at(centre) | expected->at(centre + 1) | expected->at(centre + 2)));
}

// Every system call the loader makes goes through this program's import
// table. The test puts recorders in those slots: they keep account of every
// icon, bitmap and device context handed out and released, and can make a
// call fail or answer otherwise, so each failure path runs against the real
// system and is checked for what it leaves behind.
struct Faults {
  std::optional<int> cx_icon{}, cy_icon{};  // GetSystemMetrics answers
  bool icon_info_fails = false;
  std::optional<HBITMAP> colour_instead{};  // what GetIconInfo reports as the colour bitmap
  int dibits_short_on_call = 0;             // that GetDIBits call copies one line too few (1-based)
  DWORD dibits_error = 0;                   // ... and sets this last error, when not 0
  bool zero_colour_alpha = false;           // the colour pixels come back without alpha
};

struct Ledger {
  Faults faults{};
  std::vector<HANDLE> icons{}, bitmaps{}, dcs{};  // live handles
  std::vector<HBITMAP> read_bitmaps{};            // bitmaps GetDIBits was asked for, in order
  int foreign_releases = 0;                       // releases of handles the loader was not given
  int icons_loaded = 0;
} ledger;

bool take(std::vector<HANDLE>& live, HANDLE handle) {
  const auto at = std::find(live.begin(), live.end(), handle);
  if (at == live.end()) return ++ledger.foreign_releases, false;
  live.erase(at);
  return true;
}

decltype(&GetSystemMetrics) real_GetSystemMetrics;
decltype(&LoadImageW) real_LoadImageW;
decltype(&GetIconInfo) real_GetIconInfo;
decltype(&DestroyIcon) real_DestroyIcon;
decltype(&CreateCompatibleDC) real_CreateCompatibleDC;
decltype(&DeleteDC) real_DeleteDC;
decltype(&GetDIBits) real_GetDIBits;
decltype(&DeleteObject) real_DeleteObject;

int WINAPI record_GetSystemMetrics(int index) {
  if (index == SM_CXICON && ledger.faults.cx_icon) return *ledger.faults.cx_icon;
  if (index == SM_CYICON && ledger.faults.cy_icon) return *ledger.faults.cy_icon;
  return real_GetSystemMetrics(index);
}

HANDLE WINAPI record_LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  const HANDLE image = real_LoadImageW(module, name, type, cx, cy, flags);
  if (image) ledger.icons.push_back(image), ++ledger.icons_loaded;
  return image;
}

BOOL WINAPI record_GetIconInfo(HICON icon, PICONINFO info) {
  if (ledger.faults.icon_info_fails) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  if (!real_GetIconInfo(icon, info)) return FALSE;
  if (ledger.faults.colour_instead) {
    real_DeleteObject(info->hbmColor);
    info->hbmColor = *ledger.faults.colour_instead;
  }
  for (HBITMAP b : {info->hbmColor, info->hbmMask})
    if (b && b != reinterpret_cast<HBITMAP>(-1)) ledger.bitmaps.push_back(b);
  return TRUE;
}

BOOL WINAPI record_DestroyIcon(HICON icon) { return take(ledger.icons, icon) && real_DestroyIcon(icon); }

HDC WINAPI record_CreateCompatibleDC(HDC dc) {
  const HDC made = real_CreateCompatibleDC(dc);
  if (made) ledger.dcs.push_back(made);
  // A call that succeeds may still leave a last-error code behind; the
  // loader must not take it for the cause of a later failure.
  SetLastError(ERROR_INVALID_HANDLE);
  return made;
}

BOOL WINAPI record_DeleteDC(HDC dc) { return take(ledger.dcs, dc) && real_DeleteDC(dc); }

int WINAPI record_GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info,
                            UINT usage) {
  ledger.read_bitmaps.push_back(bitmap);
  const int copied = real_GetDIBits(dc, bitmap, start, lines, bits, info, usage);
  if (static_cast<int>(ledger.read_bitmaps.size()) == ledger.faults.dibits_short_on_call) {
    if (ledger.faults.dibits_error) SetLastError(ledger.faults.dibits_error);
    return copied - 1;
  }
  if (ledger.read_bitmaps.size() == 1 && ledger.faults.zero_colour_alpha && bits)
    for (UINT i = 0; i < lines * static_cast<UINT>(info->bmiHeader.biWidth); ++i)
      static_cast<std::uint8_t*>(bits)[i * 4 + 3] = 0;
  return copied;
}

BOOL WINAPI record_DeleteObject(HGDIOBJ object) { return take(ledger.bitmaps, object) && real_DeleteObject(object); }

// Points this program's import of dll!function at `replacement`; returns the
// address it held, or null when the program does not import it.
void* hook_import(const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::string(reinterpret_cast<const char*>(by_name->Name)) != function) continue;
      DWORD protection = 0;
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection);
      void* original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
      return original;
    }
  }
  return nullptr;
}

template <typename F>
bool hook(const char* dll, const char* function, F& real, F replacement) {
  real = reinterpret_cast<F>(hook_import(dll, function, reinterpret_cast<void*>(replacement)));
  if (!real) std::fprintf(stderr, "FAILED: %s!%s is not in the import table\n", dll, function);
  return real != nullptr;
}

bool install_recorders() {
  bool ok = true;
  ok &= hook("user32.dll", "GetSystemMetrics", real_GetSystemMetrics, &record_GetSystemMetrics);
  ok &= hook("user32.dll", "LoadImageW", real_LoadImageW, &record_LoadImageW);
  ok &= hook("user32.dll", "GetIconInfo", real_GetIconInfo, &record_GetIconInfo);
  ok &= hook("user32.dll", "DestroyIcon", real_DestroyIcon, &record_DestroyIcon);
  ok &= hook("gdi32.dll", "CreateCompatibleDC", real_CreateCompatibleDC, &record_CreateCompatibleDC);
  ok &= hook("gdi32.dll", "DeleteDC", real_DeleteDC, &record_DeleteDC);
  ok &= hook("gdi32.dll", "GetDIBits", real_GetDIBits, &record_GetDIBits);
  ok &= hook("gdi32.dll", "DeleteObject", real_DeleteObject, &record_DeleteObject);
  return ok;
}

// Loads the icon under `faults` and checks that nothing is left behind and
// nothing foreign was released.
std::expected<pelro::platform::IconPixels, std::string> load_with(const char* name, Faults faults) {
  ledger = Ledger{.faults = faults};
  auto icon = load_window_icon();
  std::printf("%s: %s\n", name, icon ? "loaded" : icon.error().c_str());
  const bool clean = ledger.icons_loaded == 1 && ledger.icons.empty() && ledger.bitmaps.empty() && ledger.dcs.empty() &&
                     ledger.foreign_releases == 0;
  EXPECT_TRUE(clean) << name << ": loaded " << ledger.icons_loaded << " icon(s); left " << ledger.icons.size()
                     << " icon(s), " << ledger.bitmaps.size() << " bitmap(s), " << ledger.dcs.size() << " DC(s); "
                     << ledger.foreign_releases << " foreign release(s)";
  return icon;
}

// The tests that load the icon through the recorders; they are put in the
// import table once.
class RecordedIcon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installed = install_recorders(); }
  void SetUp() override { ASSERT_TRUE(installed) << "the recorders could not be put in the import table"; }
  static inline bool installed = false;
};

// The size comes from the system's icon metrics, 32 for a side the system
// reports as 0 or less; at a size the file holds, that image comes unscaled.
TEST_F(RecordedIcon, SizeFromTheSystem) {
  const Bytes ico = icon_file_bytes();
  const struct {
    const char* name;
    int cx, cy;
    std::uint32_t width, height;
  } cases[] = {{"metrics 48x48", 48, 48, 48, 48},
               {"metrics 16x16", 16, 16, 16, 16},
               {"metrics 0x48", 0, 48, 32, 48},
               {"metrics 24x-1", 24, -1, 24, 32},
               {"metrics -7x0", -7, 0, 32, 32}};
  for (const auto& c : cases) {
    const auto icon = load_with(c.name, {.cx_icon = c.cx, .cy_icon = c.cy});
    EXPECT_TRUE(icon && icon->width == c.width && icon->height == c.height);
    EXPECT_TRUE(icon && icon->rgba.size() == std::size_t{c.width} * c.height * 4);
    if (icon && c.width == c.height) {
      EXPECT_TRUE(icon->rgba == ico_image_rgba(ico, c.width));
    }
  }
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(RecordedIcon, FailuresReleaseWhatTheyHold) {
  const auto no_info = load_with("GetIconInfo fails", {.icon_info_fails = true});
  EXPECT_TRUE(!no_info && ends_with(no_info.error(), "(os error 1402)"));

  for (HBITMAP colour : {static_cast<HBITMAP>(nullptr), reinterpret_cast<HBITMAP>(-1)}) {
    const auto mono = load_with("no colour bitmap", {.colour_instead = colour});
    EXPECT_TRUE(!mono && mono.error() == "monochrome icons are not supported (os error 50)");
    EXPECT_TRUE(ledger.read_bitmaps.empty());
  }

  const auto short_copy = load_with("GetDIBits copies too few lines", {.dibits_short_on_call = 1});
  EXPECT_TRUE(!short_copy && short_copy.error() == "GetDIBits copied " + std::to_string(system_height - 1) + " of " +
                                                 std::to_string(system_height) + " scan lines (HRESULT 0x80004005)");

  const auto dib_error = load_with("GetDIBits fails with an error code",
                                   {.dibits_short_on_call = 1, .dibits_error = ERROR_INVALID_PARAMETER});
  EXPECT_TRUE(!dib_error && ends_with(dib_error.error(), "(os error 87)"));

  const auto mask_fails =
      load_with("mask cannot be read",
                {.dibits_short_on_call = 2, .dibits_error = ERROR_INVALID_PARAMETER, .zero_colour_alpha = true});
  EXPECT_TRUE(!mask_fails && ends_with(mask_fails.error(), "(os error 87)"));
  EXPECT_TRUE(ledger.read_bitmaps.size() == 2);
}

// The launcher's icon has alpha, so its mask is never read; stripped of its
// alpha it takes the transparency from its real mask, which make-icons.sh
// makes white exactly where the alpha is 0.
TEST_F(RecordedIcon, MaskReadOnlyWithoutAlpha) {
  const auto with_alpha = load_with("icon with alpha", {});
  EXPECT_TRUE(with_alpha && ledger.read_bitmaps.size() == 1);

  const auto without = load_with("icon stripped of alpha", {.zero_colour_alpha = true});
  EXPECT_TRUE(without && ledger.read_bitmaps.size() == 2 && ledger.read_bitmaps[0] != ledger.read_bitmaps[1]);
  const auto expected = ico_image_rgba(icon_file_bytes(), system_width);
  if (!without || !expected || system_width != system_height) return;
  Bytes want = *expected;
  for (std::size_t i = 3; i < want.size(); i += 4) want[i] = want[i] == 0 ? 0 : 255;
  std::printf("icon stripped of alpha: %zu pixels differ\n", differing_pixels(without->rgba, want));
  EXPECT_TRUE(without->rgba == want);
}

struct ProbeResult {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  std::string error;
  Bytes rgba;
};

std::optional<ProbeResult> run_probe(const char* kind) {
  const fs::path program = own_folder() / ("pelro_icon_probe_" + std::string(kind) + ".exe");
  const fs::path out = fs::temp_directory_path() /
                       ("pelro-icon-probe-" + std::string(kind) + "-" + std::to_string(GetCurrentProcessId()));
  std::wstring command = L"\"" + program.wstring() + L"\" \"" + out.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return std::nullopt;
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::ifstream in(out, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  std::error_code ignored;
  fs::remove(out, ignored);

  ProbeResult result;
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  const std::string head = text.substr(0, line_end);
  if (head == "error") {
    result.error = text.substr(line_end + 1);
  } else if (std::sscanf(head.c_str(), "ok %u %u", &result.width, &result.height) == 2) {
    result.ok = true;
    result.rgba.assign(text.begin() + static_cast<std::ptrdiff_t>(line_end + 1), text.end());
  } else {
    return std::nullopt;
  }
  return result;
}

// An image whose alpha bytes are all 0: its mask decides, black opaque and
// white transparent. The pattern is the one tests/win32/make_test_icons.py draws.
TEST(WindowIcon, AlphaFromTheMask) {
  const auto got = run_probe("mask");
  ASSERT_TRUE(got && got->ok) << (got ? got->error : "the probe gave no answer");
  EXPECT_TRUE(got->width == system_width && got->height == system_height);
  EXPECT_TRUE(got->rgba.size() == std::size_t{got->width} * got->height * 4);
  if (got->width != 32 || got->height != 32 || got->rgba.size() != 32 * 32 * 4) {
    std::printf("mask icon: the system's size is not the fixture's 32 px; pixels not compared\n");
    return;
  }
  Bytes expected;
  for (std::uint8_t y = 0; y < 32; ++y)
    for (std::uint8_t x = 0; x < 32; ++x)
      expected.insert(expected.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 0x80,
                                       static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 255)});
  std::printf("mask icon: %zu of 1024 pixels differ\n", differing_pixels(got->rgba, expected));
  EXPECT_TRUE(got->rgba == expected);
}

TEST(WindowIcon, IconsThatGiveNoWindowIcon) {
  const auto mono = run_probe("mono");
  EXPECT_TRUE(mono && !mono->ok);
  if (mono) std::printf("monochrome icon: %s\n", mono->ok ? "loaded" : mono->error.c_str());
  EXPECT_TRUE(mono && mono->error == "monochrome icons are not supported (os error 50)");

  const auto bare = run_probe("bare");
  EXPECT_TRUE(bare && !bare->ok);
  if (bare) std::printf("no icon resource: %s\n", bare->ok ? "loaded" : bare->error.c_str());
  EXPECT_TRUE(bare && bare->error.size() > 14 && ends_with(bare->error, ")") &&
        bare->error.find("(os error ") != std::string::npos && !ends_with(bare->error, "(os error 0)"));
}

}  // namespace
