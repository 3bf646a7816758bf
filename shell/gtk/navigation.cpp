// Navigation of a window's top-level document.
//
// The engine holds the boundary itself: the window's content rule list blocks
// every main-frame document load and lifts the block for the addresses of the
// window's navigation scope. The engine applies it to the first request of a
// load and to every redirect hop, before the request is sent and on its own
// canonical form of the address; it applies it in the web process whatever
// that page does to its own history, and only to loads of the main frame, so
// frames and a page's own subresources are not held.
//
// Here, in the launcher process, the window's navigation handler is the
// second line and the hand-over: the main frame's document response is shown
// only when the handler admits it too, and a main-frame load that fails (the
// rule list's block among the reasons) is put to the handler, which hands a
// refused address to the system.
#include <cstdio>

#include "base/url.h"
#include "shell/gtk/window_state.h"
#include "shell/navigation_scope.h"

namespace pelro::trellis {

namespace {

// Puts an address to the window's navigation handler and its components'
// hooks. An address our parser rejects cannot be decided (the engine takes
// some hosts that are not valid IDNA, for one): it is refused, and with no
// written-out form there is nothing to hand over.
bool ask_navigation(WindowState& window, const char* uri) {
  auto url = parse_url(uri ? uri : "");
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

// The error of a load the window's content rule list stopped (WebKit's
// policy error 104, which the 4.1 API gives no name).
constexpr int kBlockedByRules = 104;

// The web view reports failed loads of its main frame only, each with the
// address the load started from: for a chain the rule list stopped at a later
// hop, that is still the first address (the engine tells the launcher
// process nothing of the refused hop).
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer user_data) {
  // A response the handler refused above ends its load this way: decided already.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return TRUE;
  auto* window = static_cast<WindowState*>(user_data);
  // The handler hands a refused address over. A refused address, and any load
  // the rules stopped, leaves the shown page as it is, with no error page;
  // other failures of an admitted address show the engine's error page.
  const bool admitted = ask_navigation(*window, failing_uri);
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByRules)) return TRUE;
  return admitted ? FALSE : TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Waits on the main loop for one of the filter store's answers.
struct StoreAnswer {
  GMainLoop* loop = nullptr;
  WebKitUserContentFilter* filter = nullptr;
  GError* error = nullptr;
};

void on_loaded(GObject* store, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<StoreAnswer*>(data);
  answer->filter = webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result,
                                                                &answer->error);
  g_main_loop_quit(answer->loop);
}

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<StoreAnswer*>(data);
  answer->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result,
                                                                &answer->error);
  g_main_loop_quit(answer->loop);
}

}  // namespace

std::expected<void, Error> hold_navigation(AppState& app, WebKitUserContentManager* manager,
                                           const NavigationScope& scope) {
  const std::string rules = content_rule_list(scope);
  // The stored list is named after its source, so a changed scope (or a
  // build for another studio host) never meets a list compiled for another.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, rules.c_str(), -1);
  const std::string identifier = std::string("navigation-") + std::string(digest).substr(0, 32);
  g_free(digest);

  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(backend_rule_list_folder(app).c_str());
  StoreAnswer answer;
  answer.loop = g_main_loop_new(nullptr, FALSE);
  // A list compiled by an earlier start is loaded; otherwise the engine
  // compiles the source and stores it for the next start.
  webkit_user_content_filter_store_load(store, identifier.c_str(), nullptr, on_loaded, &answer);
  g_main_loop_run(answer.loop);
  if (!answer.filter) {
    g_clear_error(&answer.error);
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(store, identifier.c_str(), source, nullptr, on_saved, &answer);
    g_main_loop_run(answer.loop);
    g_bytes_unref(source);
  }
  g_main_loop_unref(answer.loop);
  g_object_unref(store);
  if (!answer.filter) {
    std::string why = answer.error ? answer.error->message : "no reason given";
    g_clear_error(&answer.error);
    return std::unexpected(Error{"the window's navigation rules cannot be put in place: " + why});
  }
  webkit_user_content_manager_add_filter(manager, answer.filter);
  webkit_user_content_filter_unref(answer.filter);
  return {};
}

void connect_navigation(WindowState& window) {
  g_signal_connect(window.webview, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.webview, "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(window.webview, "create", G_CALLBACK(on_create), &window);
}

}  // namespace pelro::trellis
