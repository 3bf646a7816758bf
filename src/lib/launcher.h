// The launcher's own callbacks and its start-up.
#pragma once

#include <expected>

#include "base/url.h"
#include "shell/shell.h"

namespace pelro {

// Start-up: assembles the shell, builds the context on its own thread, builds
// the application and runs the event loop. Does not return.
[[noreturn]] void run_launcher();

// The page-command dispatcher: true when it handled the call.
bool dispatch_page_command(trellis::PageCall call);

// The setup hook: opens the main window on the start page.
[[nodiscard]] std::expected<void, trellis::Error> create_main_window(trellis::App& app);

// The close-request listener.
void handle_close_request(const trellis::WebviewWindow& window, const trellis::WindowEvent& event);

// The main window's navigation policy. It holds one application handle.
class NavigationPolicy {
 public:
  explicit NavigationPolicy(trellis::AppHandle app) : app_(std::move(app)) {}
  bool operator()(const Url& url) const { return check_navigation(url); }
  bool check_navigation(const Url& url) const;

 private:
  trellis::AppHandle app_;
};

// The main window's initialisation script for a version text.
std::string version_init_script(std::string_view version_text);

}  // namespace pelro
