// Windows of the GTK backend: a GtkWindow with one WebKitWebView, its scripts,
// its page bridge, its navigation decisions and its window events.
#include <cstdio>

#include "base/url.h"
#include "shell/access.h"
#include "shell/bridge.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/navigation_gate.h"
#include "shell/gtk/window_state.h"
#include "shell/router.h"

namespace pelro::trellis {

WebKitWebContext* backend_web_context(AppState& state);
WebKitHardwareAccelerationPolicy backend_acceleration(AppState& state);

namespace {

// Answers a page call through WebKit's reply object, on the main loop.
class WebKitReplyChannel : public ReplyChannel {
 public:
  WebKitReplyChannel(WebKitScriptMessageReply* reply, JSCContext* js, std::uint64_t id)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))), id_(id) {}
  ~WebKitReplyChannel() override {
    // Unanswered: WebKit hands the relay an undefined value, which it drops,
    // so the page's call stays pending.
    gtk::post_to_main([reply = reply_, js = js_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

 protected:
  void send(bool ok, const nlohmann::json& payload) override {
    gtk::post_to_main([reply = reply_, js = js_, text = bridge_answer(id_, ok, payload)] {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::uint64_t id_;
};

// Emits a window event: the shell's own handling has happened before.
void emit_event(WindowState& window, const WindowEvent& event) {
  auto app = window.app.lock();
  if (!app || !window.self_ref) return;
  WebviewWindow handle(window.self_ref);
  for (auto& listener : app->listeners) listener(handle, event);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  auto* window = static_cast<WindowState*>(user_data);
  auto app = window->app.lock();
  if (!app || !jsc_value_is_string(value)) return TRUE;
  gchar* text = jsc_value_to_string(value);
  auto request = parse_bridge_request(text);
  g_free(text);
  if (!request) {
    std::fprintf(stderr, "%s: malformed page call dropped\n", std::string(kShellName).c_str());
    return TRUE;
  }
  if (!bridge_key_matches(app->bridge_key, request->key)) {
    std::fprintf(stderr, "%s: page call without this process's bridge key dropped (page origin %s)\n",
                 std::string(kShellName).c_str(), request->origin.c_str());
    return TRUE;
  }

  auto channel = std::make_shared<WebKitReplyChannel>(reply, jsc_value_get_context(value), request->id);
  const CallOrigin origin = classify_call_origin(request->origin);
  GateDecision decision;
  {
    std::lock_guard lock(app->tables_mutex);
    decision = check_page_call(app->context.grants, request->command, origin, window->label, window->label);
  }
  if (!decision.proceed) {
    channel->answer(false, decision.error);
    return TRUE;
  }
  PageCall call{std::move(request->command), std::move(request->args), window->label, app->handle(),
                Reply(channel), CallAccess{origin.local, decision.grants}};
  route_page_call(*app, std::move(call), decision, channel);
  return TRUE;
}

// Navigation. Each request of the main frame's document (the first address
// and every server redirect) comes through the navigation gate from the web
// process before it is sent (navigation_gate.cpp), and a refused one is never
// sent. The main frame's document response and a main-frame load that fails
// before any response are decided here as well, so a window whose engine runs
// without the gate's module still never shows a refused address. Frames are
// never put to the handler: WebKitGTK's navigation decisions cannot tell a
// top-level navigation from a sub-frame one, so those are not used.
bool ask_navigation(WindowState& window, const char* uri) {
  auto url = parse_url(uri ? uri : "");
  // The engine accepts some addresses our parser rejects (hosts that are not
  // valid IDNA, for one): those cannot be decided, so they are refused, and
  // with no written-out form there is nothing to hand over.
  if (!url) return false;
  if (window.navigation && !window.navigation(*url)) return false;
  if (auto app = window.app.lock())
    for (auto& component : app->components)
      if (!component->allow_navigation(*url)) return false;
  return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
  auto* window = static_cast<WindowState*>(user_data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The launcher opens no second window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
      if (!ask_navigation(*window, webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer user_data) {
  // Our own refusals end the load too (a response ignored, a request the gate
  // sent nowhere); they were decided already.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return TRUE;
  if (failing_uri && std::string_view(failing_uri) == gtk::kRefusedAddress) return TRUE;
  auto* window = static_cast<WindowState*>(user_data);
  // A refused address leaves the shown page as it is, with no error page.
  return ask_navigation(*window, failing_uri) ? FALSE : TRUE;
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

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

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

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

bool gtk::decide_main_frame_request(AppState& state, std::uint64_t page_id, const char* uri) {
  for (const auto& [label, window] : state.windows) {
    if (!window->webview || webkit_web_view_get_page_id(window->webview) != page_id) continue;
    auto keep = window;  // the handler may run a nested loop (a hand-over)
    return ask_navigation(*keep, uri);
  }
  return false;  // not a page of any window of ours
}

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
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(NavigationHandler handler) {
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

  // Scripts: the relay in the bridge's own world, then the shell's and the
  // components' page scripts and this window's own, all in the main frame at
  // document start, before any script of the page.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_script_message), state.get());
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_script_unref(relay);
  for (const auto& script : app.page_scripts) add_top_frame_script(manager, script);
  for (const auto& script : options_.init_scripts) add_top_frame_script(manager, script);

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

  g_signal_connect(state->webview, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
  g_signal_connect(state->webview, "load-failed", G_CALLBACK(on_load_failed), state.get());
  g_signal_connect(state->webview, "create", G_CALLBACK(on_create), state.get());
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
