// The window shell's web-process module. WebKit loads it into every web
// process of the launcher's web context. It holds the navigation gate: each
// request of a page's main-frame document (the first address of a navigation
// and every server redirect) is put to the window's navigation handler in the
// launcher process before the request leaves, and a refused one is never sent.
//
// Only here can that be decided in time: the launcher process learns of a
// main-frame load (load-changed) after its request has gone out, and its
// navigation decisions cannot tell the main frame from a sub-frame. This
// module sees each request first (WebKitWebPage::send-request) and asks over a
// local socket whose abstract name and access token the launcher hands over
// when the web process starts. No answer, a broken socket or a refusal: the
// request is not sent.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// A refused request goes to this address instead: no engine loads it, so the
// load ends before any contact, and the launcher recognises the failure as its
// own refusal. Kept equal to the launcher's copy (shell/gtk/navigation_gate.h).
constexpr char kRefusedAddress[] = "trellis-refused:";
constexpr int kAnswerTimeoutMs = 10000;

std::string gate_name;
std::string gate_token;
int gate_fd = -1;

void drop_gate() {
  if (gate_fd >= 0) close(gate_fd);
  gate_fd = -1;
}

bool send_all(const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(gate_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool connect_gate() {
  if (gate_fd >= 0) return true;
  sockaddr_un address{};
  if (gate_name.empty() || gate_name.size() + 1 > sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, gate_name.data(), gate_name.size());  // abstract name
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + gate_name.size());
  gate_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (gate_fd < 0) return false;
  if (connect(gate_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || !send_all(gate_token + "\n")) {
    drop_gate();
    return false;
  }
  return true;
}

// Asks the launcher whether the main frame of page `page_id` may load `uri`.
bool gate_allows(guint64 page_id, const char* uri) {
  if (std::strpbrk(uri, "\r\n")) return false;  // cannot travel as one line
  if (!connect_gate()) return false;
  if (!send_all(std::to_string(page_id) + " " + uri + "\n")) {
    drop_gate();
    return false;
  }
  char answer[2];
  std::size_t got = 0;
  while (got < sizeof answer) {
    pollfd ready{gate_fd, POLLIN, 0};
    if (poll(&ready, 1, kAnswerTimeoutMs) <= 0) break;
    ssize_t n = recv(gate_fd, answer + got, sizeof answer - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != sizeof answer) {
    drop_gate();  // a late answer must not be read as the next one's
    return false;
  }
  return answer[0] == '1' && answer[1] == '\n';
}

// True for a request of the main frame's document. When WebKit starts a
// main-frame load (or follows its redirect) it first sets the page's address
// to the address being loaded, so the main frame's document request is the one
// that asks for the page's address (a redirect: whose previous hop is the
// page's address). A sub-frame's request carries another address, or says in
// its fetch metadata that it is not a document.
bool is_main_frame_document(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* from = redirected ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
  if (!page_uri || !from || std::strcmp(page_uri, from) != 0) return false;
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
    if (const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest"))
      return std::strcmp(destination, "document") == 0;
  return true;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
  if (!is_main_frame_document(page, request, redirected)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && gate_allows(webkit_web_page_get_id(page), uri)) return FALSE;
  // Not cancelled (a cancelled main-frame request would replace the shown
  // page with an empty one) but sent nowhere: the load fails and the page stays.
  webkit_uri_request_set_uri(request, kRefusedAddress);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                 const GVariant* data) {
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(ss)"))) {
    const gchar* name = nullptr;
    const gchar* token = nullptr;
    g_variant_get(const_cast<GVariant*>(data), "(&s&s)", &name, &token);
    gate_name = name;
    gate_token = token;
  }
  // Without the gate's address every main-frame request is refused.
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
