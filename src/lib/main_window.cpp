#include "src/lib/allow_list.h"
#include "src/lib/launcher.h"

namespace pelro {

std::string version_init_script(std::string_view version_text) {
  // A version text holds only ASCII letters, digits, '.', '-' and '+', so it
  // goes between the quotes as it is.
  return "window.__PELRO_APP='" + std::string(version_text) + "';";
}

std::expected<void, trellis::Error> create_main_window(trellis::App& app) {
  trellis::AppHandle handle = app.handle();
  const std::string version = handle.version_text();
  auto window = trellis::WebviewWindowBuilder(app, "main", trellis::WebviewUrl::app("index.html"))
                    .title("PΞLRØ")
                    .inner_size(1280, 800)
                    .min_inner_size(900, 600)
                    .center()
                    // The start page's background colour: the window's first
                    // frames, before the page has painted, are never light.
                    .background_color(0x0b, 0x0b, 0x0d)
                    .initialization_script(version_init_script(version))
                    .on_navigation(allowed_url_rules(), NavigationPolicy(handle))
                    .build();
  if (!window) return std::unexpected(window.error());
  if (auto main = handle.get_webview_window("main")) (void)main->set_focus();
  return {};
}

}  // namespace pelro
