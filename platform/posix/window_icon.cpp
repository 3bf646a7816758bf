#include "platform/window_icon.h"

namespace pelro::platform {

// A Linux executable carries no icon resource: the window has no default icon.
std::expected<IconPixels, std::string> load_window_icon() {
  return std::unexpected(std::string("no icon resource on this platform"));
}

}  // namespace pelro::platform
