/*
 * Opens an address with GIO's default handler for its scheme, returning GLib's error message on
 * failure.
 */
#include "platform/open_url.h"

#include <gio/gio.h>

namespace pelro::platform {

std::expected<void, std::string> open_url(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    // Without a GError, "no handler" is given.
    std::string message = error ? error->message : "no handler";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace pelro::platform
