// Loads its own default window icon and writes the outcome to the file named
// by its first argument: "ok <width> <height>\n" and the RGBA bytes, or
// "error\n" and the error text. Built several times, each with another icon
// resource (or none), for the window-icon test to start and read.
#include <windows.h>

#include <fstream>
#include <string>

#include "platform/window_icon.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const auto icon = pelro::platform::load_window_icon();
  std::string out;
  if (icon) {
    out = "ok " + std::to_string(icon->width) + " " + std::to_string(icon->height) + "\n";
    out.append(icon->rgba.begin(), icon->rgba.end());
  } else {
    out = "error\n" + icon.error();
  }
  std::ofstream(argv[1], std::ios::binary) << out;
  return 0;
}
