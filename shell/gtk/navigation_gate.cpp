#include "shell/gtk/navigation_gate.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "shell/bridge.h"

#ifndef TRELLIS_WEB_EXTENSION_DIR
#error "TRELLIS_WEB_EXTENSION_DIR names the folder of the web-process module"
#endif

namespace pelro::trellis::gtk {

namespace {

struct Gate {
  AppState* app;
  std::string name;   // abstract socket name
  std::string token;  // the first line a web process must send
};

// One web process's connection: lines in, one two-byte answer per question.
struct Peer {
  Gate* gate;
  GSocketConnection* connection;
  GDataInputStream* in;
  bool trusted = false;
};

void close_peer(Peer* peer) {
  g_io_stream_close(G_IO_STREAM(peer->connection), nullptr, nullptr);
  g_object_unref(peer->in);
  g_object_unref(peer->connection);
  delete peer;
}

void read_next(Peer* peer);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (!line) return close_peer(peer);
  const std::string_view text(line, length);
  bool keep = true;
  if (!peer->trusted) {
    // The token came to the web process through WebKit; anyone else who finds
    // the socket cannot ask.
    peer->trusted = bridge_key_matches(peer->gate->token, text);
    keep = peer->trusted;
  } else {
    const auto space = text.find(' ');
    char* end = nullptr;
    const std::string id(text.substr(0, space));
    const unsigned long long page_id = std::strtoull(id.c_str(), &end, 10);
    bool allowed = false;
    if (space != std::string_view::npos && !id.empty() && end && *end == '\0')
      allowed = decide_main_frame_request(*peer->gate->app, page_id, std::string(text.substr(space + 1)).c_str());
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(peer->connection));
    keep = g_output_stream_write_all(out, allowed ? "1\n" : "0\n", 2, nullptr, nullptr, nullptr);
  }
  g_free(line);
  if (!keep) return close_peer(peer);
  read_next(peer);
}

void read_next(Peer* peer) {
  g_data_input_stream_read_line_async(peer->in, G_PRIORITY_HIGH, nullptr, on_line, peer);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  // Only processes of this user; the token decides among those.
  GCredentials* peer_credentials = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  GCredentials* own = g_credentials_new();
  const bool same_user = peer_credentials && g_credentials_is_same_user(peer_credentials, own, nullptr);
  g_object_unref(own);
  if (peer_credentials) g_object_unref(peer_credentials);
  if (!same_user) return TRUE;  // dropped: the service closes it
  auto* peer = new Peer{static_cast<Gate*>(data), G_SOCKET_CONNECTION(g_object_ref(connection)),
                        g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
  g_data_input_stream_set_newline_type(peer->in, G_DATA_STREAM_NEWLINE_TYPE_LF);
  read_next(peer);
  return TRUE;
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  auto* gate = static_cast<Gate*>(data);
  webkit_web_context_set_web_extensions_directory(context, TRELLIS_WEB_EXTENSION_DIR);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", gate->name.c_str(), gate->token.c_str()));
}

}  // namespace

std::expected<void, Error> start_navigation_gate(AppState& state, WebKitWebContext* context) {
  // The socket's name and the token are secrets of the same kind as the page
  // bridge's key: random text, made afresh for each process.
  auto name = make_bridge_key();
  auto token = make_bridge_key();
  if (!name || !token)
    return std::unexpected(Error{"the navigation gate cannot be made: " + (name ? token.error() : name.error())});
  auto gate = std::make_unique<Gate>(Gate{&state, "trellis-gate-" + *name, std::move(*token)});
  GSocketAddress* address = g_unix_socket_address_new_with_type(gate->name.c_str(), -1,
                                                                G_UNIX_SOCKET_ADDRESS_ABSTRACT);
  GSocketService* service = g_socket_service_new();
  GError* error = nullptr;
  const bool listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!listening) {
    Error failure{std::string("the navigation gate cannot listen: ") + error->message};
    g_error_free(error);
    g_object_unref(service);
    return std::unexpected(failure);
  }
  // The gate lives as long as the process, with the service that serves it.
  Gate* served = gate.release();
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), served);
  g_socket_service_start(service);

  // Without the module the engine would send a main-frame request before the
  // window's handler sees it; the handler still decides the response.
  gchar* module = g_build_filename(TRELLIS_WEB_EXTENSION_DIR, "trellis-web-extension.so", nullptr);
  if (!g_file_test(module, G_FILE_TEST_IS_REGULAR))
    std::fprintf(stderr, "trellis: the web-process module %s is missing: refused main-frame addresses may be "
                 "requested before they are refused\n", module);
  g_free(module);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), served);
  return {};
}

}  // namespace pelro::trellis::gtk
