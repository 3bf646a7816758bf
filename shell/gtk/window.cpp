// Windows of the GTK backend: a GtkWindow with one WebKitWebView, built with
// its scripts, page bridge and navigation (page_bridge.cpp, navigation.cpp),
// its window events, and the window operations other threads may ask for.
#include "shell/gtk/main_loop.h"
#include "shell/gtk/window_state.h"

namespace pelro::trellis {

namespace {

// Emits a window event: the shell's own handling has happened before.
void emit_event(WindowState& window, const WindowEvent& event) {
  auto app = window.app.lock();
  if (!app || !window.self_ref) return;
  WebviewWindow handle(window.self_ref);
  for (auto& listener : app->listeners) listener(handle, event);
}

// The window's colour is the base of the local origin's own pages, so a
// page painted by the CPU never shows a white frame before its first paint;
// every other page gets the engine's white base, as in any browser.
void on_load_changed_background(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  auto* window = static_cast<WindowState*>(user_data);
  if (event != WEBKIT_LOAD_COMMITTED || !window->background) return;
  const char* uri = webkit_web_view_get_uri(view);
  const bool local = uri && std::string_view(uri).starts_with(local_origin());
  const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view, local ? &*window->background : &white);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user_data) {
  auto* window = static_cast<WindowState*>(user_data);
  CloseRequest request;
  emit_event(*window, WindowEvent{WindowEventKind::CloseRequested, &request});
  return request.kept_open() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer user_data) {
  auto* window = static_cast<WindowState*>(user_data);
  auto keep = window->self_ref;  // the state outlives this handler
  emit_event(*window, WindowEvent{WindowEventKind::Destroyed});
  window->window = nullptr;
  window->webview = nullptr;
  if (auto app = window->app.lock()) {
    app->windows.erase(window->label);
    if (app->windows.empty()) gtk_main_quit();
  }
  window->self_ref.reset();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer user_data) {
  emit_event(*static_cast<WindowState*>(user_data), WindowEvent{WindowEventKind::Focused});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer user_data) {
  emit_event(*static_cast<WindowState*>(user_data), WindowEvent{WindowEventKind::Unfocused});
  return FALSE;
}

}  // namespace

WebviewWindowBuilder::WebviewWindowBuilder(const App& app, std::string label, WebviewUrl url)
    : app_(app.handle()) {
  options_.label = std::move(label);
  options_.url = std::move(url);
}

WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(int width, int height) {
  options_.width = width;
  options_.height = height;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(int width, int height) {
  options_.min_size = std::pair{width, height};
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::center() {
  options_.center = true;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::background_color(std::uint8_t red, std::uint8_t green,
                                                             std::uint8_t blue) {
  options_.background = std::array{red, green, blue};
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::initialization_script(std::string script) {
  options_.init_scripts.push_back(std::move(script));
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(NavigationScope scope, NavigationHandler handler) {
  options_.navigation_scope = std::move(scope);
  options_.navigation = std::move(handler);
  return *this;
}

std::expected<WebviewWindow, Error> WebviewWindowBuilder::build() {
  AppState& app = *app_.state();
  if (!app.on_main_thread()) return std::unexpected(Error{"windows are built on the event-loop thread"});
  if (app.windows.contains(options_.label))
    return std::unexpected(Error{"a window with label `" + options_.label + "` already exists"});

  auto state = std::make_shared<WindowState>();
  state->label = options_.label;
  state->app = app.self;
  state->navigation = std::move(options_.navigation);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_page_bridge(app, *state, manager, options_.init_scripts);
  if (options_.navigation_scope) {
    if (auto held = hold_navigation(app, manager, *options_.navigation_scope); !held) {
      g_object_unref(manager);
      return std::unexpected(held.error());
    }
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, backend_acceleration(app));
  state->webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_web_context(app),
                                                "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);

  state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state->window);
  gtk_window_set_title(window, options_.title.c_str());
  gtk_window_set_default_size(window, options_.width, options_.height);
  if (options_.min_size) {
    GdkGeometry hints{};
    hints.min_width = options_.min_size->first;
    hints.min_height = options_.min_size->second;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (options_.background) {
    // The web view draws nothing before its first frame, so the window's own
    // background is what the first frames show. A style for this window alone.
    const auto [r, g, b] = *options_.background;
    gchar* css = g_strdup_printf("window { background-color: rgb(%u, %u, %u); }", r, g, b);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(state->window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_free(css);
    state->background = GdkRGBA{r / 255.0, g / 255.0, b / 255.0, 1.0};
    webkit_web_view_set_background_color(state->webview, &*state->background);
    g_signal_connect(state->webview, "load-changed", G_CALLBACK(on_load_changed_background), state.get());
  }
  if (const auto& icon = app.context.default_window_icon; icon && icon->width && icon->height) {
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                  static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->webview));

  connect_navigation(*state);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), state.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), state.get());

  state->self_ref = state;
  app.windows.emplace(state->label, state);

  const std::string uri = options_.url.kind == WebviewUrl::Kind::App
                              ? local_origin() + (options_.url.value.starts_with('/') ? options_.url.value.substr(1)
                                                                                        : options_.url.value)
                              : options_.url.value;
  webkit_web_view_load_uri(state->webview, uri.c_str());
  gtk_widget_show_all(state->window);
  return WebviewWindow(state);
}

std::string WebviewWindow::label() const { return state_->label; }

AppHandle WebviewWindow::app() const { return AppHandle(state_->app.lock()); }

namespace {

// Runs `op` on the window's state on the event-loop thread and waits for it
// (inline when already there).
template <class T>
[[nodiscard]] std::expected<T, Error> on_window(const std::shared_ptr<WindowState>& state,
                                                std::function<std::expected<T, Error>(WindowState&)> op) {
  auto app = state->app.lock();
  if (!app) return std::unexpected(Error{"the application has ended"});
  auto answer = gtk::call_on_main<std::expected<T, Error>>(
      app->on_main_thread(), [state, op = std::move(op)]() -> std::expected<T, Error> {
        if (!state->window || !state->webview) return std::unexpected(Error{"the window is gone"});
        return op(*state);
      });
  if (!answer) return std::unexpected(Error{"the event loop is gone"});
  return std::move(*answer);
}

}  // namespace

std::expected<std::string, Error> WebviewWindow::url() const {
  return on_window<std::string>(state_, [](WindowState& w) -> std::expected<std::string, Error> {
    // The document shown, not an address still loading: while a load runs the
    // view's address is already the new one, and the history's current item is
    // what is on screen. Once loads are done the view's address is the shown
    // document's, error pages of failed loads included (they make no history item).
    if (webkit_web_view_is_loading(w.webview)) {
      WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(w.webview);
      if (WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(history))
        return std::string(webkit_back_forward_list_item_get_uri(item));
    }
    if (const char* uri = webkit_web_view_get_uri(w.webview)) return std::string(uri);
    return std::unexpected(Error{"the web view shows no document"});
  });
}

std::expected<void, Error> WebviewWindow::navigate(std::string_view url) const {
  return on_window<void>(state_, [url = std::string(url)](WindowState& w) -> std::expected<void, Error> {
    webkit_web_view_load_uri(w.webview, url.c_str());
    return {};
  });
}

std::expected<void, Error> WebviewWindow::set_focus() const {
  return on_window<void>(state_, [](WindowState& w) -> std::expected<void, Error> {
    gtk_window_present(GTK_WINDOW(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.webview));
    return {};
  });
}

}  // namespace pelro::trellis
