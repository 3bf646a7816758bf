// One window of the GTK backend: a GtkWindow holding one WebKitWebView, and
// what the backend's files share about it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_state.h"

namespace pelro::trellis {

class WindowState {
 public:
  std::string label;
  std::weak_ptr<AppState> app;
  GtkWidget* window = nullptr;       // owned by GTK; null once destroyed
  WebKitWebView* webview = nullptr;  // child of `window`
  NavigationHandler navigation;
  std::optional<GdkRGBA> background;  // the base colour of the local origin's pages
  std::shared_ptr<WindowState> self_ref;  // keeps the state while GTK holds the window
};

// The backend's web context, its rendering policy, and the folder under which
// it keeps the engine's compiled content rule lists.
WebKitWebContext* backend_web_context(AppState& state);
WebKitHardwareAccelerationPolicy backend_acceleration(AppState& state);
const std::string& backend_rule_list_folder(AppState& state);

// The page bridge (page_bridge.cpp): registers the bridge's message handler
// and relay in the window's content manager, then the shell's page scripts
// and the window's own, all in the main frame at document start, before any
// script of the page.
void install_page_bridge(AppState& app, WindowState& window, WebKitUserContentManager* manager,
                         const std::vector<std::string>& window_scripts);

// Navigation (navigation.cpp). Puts the engine's content rule list for
// `scope` into the window's content manager, compiled once and kept in the
// backend's rule-list folder; an error when the engine cannot compile or load
// it, for then the window would not be held.
[[nodiscard]] std::expected<void, Error> hold_navigation(AppState& app, WebKitUserContentManager* manager,
                                                         const NavigationScope& scope);
// Connects the web view's navigation signals: the second line of the
// boundary on the main frame's response, hand-over of refused loads, no
// second window.
void connect_navigation(WindowState& window);

}  // namespace pelro::trellis
