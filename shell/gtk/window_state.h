// One window of the GTK backend: a GtkWindow holding one WebKitWebView.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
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
  std::shared_ptr<WindowState> self_ref;  // keeps the state while GTK holds the window
};

}  // namespace pelro::trellis
