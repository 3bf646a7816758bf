#include "src/lib/allow_list.h"
#include "src/lib/launcher.h"

namespace pelro {

void handle_close_request(const trellis::WebviewWindow& window, const trellis::WindowEvent& event) {
  if (event.kind != trellis::WindowEventKind::CloseRequested || !event.close_request) return;
  // The decision rests on what window "main" shows, whichever window asked.
  auto main = window.app().get_webview_window("main");
  if (!main) return;
  auto address = main->url();
  if (!address) return;
  auto url = parse_url(*address);
  if (!url) return;
  const std::string_view host = url->host ? std::string_view(*url->host) : std::string_view();
  // The start page and the studio's own pages: closing quits.
  if (host == trellis::kLocalHost || host == studio_host()) return;
  if (!is_allowed_url(*url)) return;
  // An allowed outside page (a sign-in page, say): back to the portal instead.
  event.close_request->keep_open();
  (void)main->navigate(portal_url());
}

}  // namespace pelro
