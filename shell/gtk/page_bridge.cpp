// The page bridge of the GTK backend: page calls arrive from the relay script
// in the bridge's own script world, pass the bridge key and the access gate,
// and are answered through WebKit's reply object on the main loop.
#include <cstdio>

#include "shell/access.h"
#include "shell/bridge.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/window_state.h"
#include "shell/router.h"

namespace pelro::trellis {

namespace {

// WebKit's reply object and the script context it answers in. Held by the
// channel and by each answer on its way to the main loop, and released on the
// main loop only: an answer posted from a worker can reach the loop after the
// channel itself has gone (its end runs at once when it ends on the main
// thread), so each posted answer keeps them alive until it has been given.
class ReplyHandles {
 public:
  ReplyHandles(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply(webkit_script_message_reply_ref(reply)), js(JSC_CONTEXT(g_object_ref(js))) {}
  ~ReplyHandles() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  ReplyHandles(const ReplyHandles&) = delete;
  ReplyHandles& operator=(const ReplyHandles&) = delete;

  WebKitScriptMessageReply* const reply;
  JSCContext* const js;
};

// Answers a page call through WebKit's reply object, on the main loop.
class WebKitReplyChannel : public ReplyChannel {
 public:
  WebKitReplyChannel(WebKitScriptMessageReply* reply, JSCContext* js, std::uint64_t id)
      : handles_(std::make_shared<ReplyHandles>(reply, js)), id_(id) {}
  ~WebKitReplyChannel() override {
    // Unanswered: WebKit hands the relay an undefined value, which it drops,
    // so the page's call stays pending.
    gtk::post_to_main([handles = std::move(handles_)] {});
  }

 protected:
  void send(bool ok, const nlohmann::json& payload) override {
    gtk::post_to_main([handles = handles_, text = bridge_answer(id_, ok, payload)] {
      JSCValue* value = jsc_value_new_string(handles->js, text.c_str());
      webkit_script_message_reply_return_value(handles->reply, value);
      g_object_unref(value);
    });
  }

 private:
  std::shared_ptr<ReplyHandles> handles_;
  std::uint64_t id_;
};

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

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void install_page_bridge(AppState& app, WindowState& window, WebKitUserContentManager* manager,
                         const std::vector<std::string>& window_scripts) {
  // The relay lives in the bridge's own world, where page scripts cannot
  // reach the handler or forge the origin it reports.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_script_message), &window);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_script_unref(relay);
  for (const auto& script : app.page_scripts) add_top_frame_script(manager, script);
  for (const auto& script : window_scripts) add_top_frame_script(manager, script);
}

}  // namespace pelro::trellis
