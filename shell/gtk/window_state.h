// One window of the GTK backend: a GtkWindow holding one WebKitWebView.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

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

}  // namespace pelro::trellis
