/* The anchor of the start-up and memory benchmarks: the least a WebKitGTK 4.1
 * program needs to do what the launcher does at start.
 *
 *   bare_window [--engine-default] [--sandbox] INDEX_HTML LOGO_PNG ENDPOINT
 *
 * By default the web view gets the engine settings the launcher gives its
 * own: without a GPU (no DRM render node, no NVIDIA device) compositing is
 * off (hardware-acceleration policy NEVER). --engine-default keeps the
 * engine's defaults instead. --sandbox runs the web process in the engine's
 * sandbox, as the launcher does when it turns it on.
 *
 * One window (title, 1280x800 content, minimum 900x600, centred) with one web
 * view on the same start page and logo, served from memory through a URI
 * scheme of its own. The page finds a page API with the one call it makes; when
 * the page asks for an update check, the same GET goes to the update endpoint
 * with libcurl on a thread of its own (the trust store from SSL_CERT_FILE, as
 * OpenSSL finds it), and the page is answered "khong". Nothing else: no bridge
 * key, no private script world, no access gate, no thread pool, no compressed
 * assets.
 */
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GBytes *index_html;
static GBytes *logo_png;
static const char *endpoint;

/* The page's API: "phien_ban" answers the version, everything else goes to the
 * program through a message handler that replies. */
static const char kPageApi[] =
    "window.__TRELLIS__ = { core: { invoke: function (cmd) {"
    "  if (cmd === 'phien_ban') return Promise.resolve('0.1.2');"
    "  return window.webkit.messageHandlers.bench.postMessage(cmd);"
    "} } };";

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  GBytes *bytes = NULL;
  const char *type = NULL;
  if (strcmp(path, "/") == 0 || strcmp(path, "/index.html") == 0) {
    bytes = index_html;
    type = "text/html; charset=utf-8";
  } else if (strcmp(path, "/logo.png") == 0) {
    bytes = logo_png;
    type = "image/png";
  }
  if (!bytes) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(bytes), type);
  g_object_unref(stream);
}

static size_t discard(char *data, size_t size, size_t count, void *user) {
  (void)data;
  (void)user;
  return size * count;
}

struct Pending {
  WebKitScriptMessageReply *reply;
  JSCContext *js;
};

static gboolean answer(gpointer data) {
  struct Pending *pending = data;
  JSCValue *value = jsc_value_new_string(pending->js, "khong");
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  g_free(pending);
  return G_SOURCE_REMOVE;
}

static gpointer check_for_update(gpointer data) {
  CURL *h = curl_easy_init();
  struct curl_slist *headers = curl_slist_append(NULL, "Accept: application/json");
  const char *ca = g_getenv("SSL_CERT_FILE");
  if (ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  curl_easy_setopt(h, CURLOPT_URL, endpoint);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "bare-window/0.1.2");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_perform(h);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  g_idle_add(answer, data);
  return NULL;
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer unused) {
  (void)manager;
  (void)unused;
  struct Pending *pending = g_new(struct Pending, 1);
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->js = g_object_ref(jsc_value_get_context(value));
  g_thread_unref(g_thread_new("update", check_for_update, pending));
  return TRUE;
}

/* The launcher's rule: a GPU shows itself as a DRM render node or as the
 * device of NVIDIA's own driver. */
static gboolean has_gpu(void) {
  gboolean found = g_file_test("/dev/nvidiactl", G_FILE_TEST_EXISTS);
  GDir *dri = g_dir_open("/dev/dri", 0, NULL);
  if (dri) {
    const char *name;
    while ((name = g_dir_read_name(dri)))
      if (g_str_has_prefix(name, "renderD")) found = TRUE;
    g_dir_close(dri);
  }
  return found;
}

int main(int argc, char **argv) {
  gboolean engine_default = FALSE, sandbox = FALSE;
  while (argc > 1 && g_str_has_prefix(argv[1], "--")) {
    if (strcmp(argv[1], "--engine-default") == 0) {
      engine_default = TRUE;
    } else if (strcmp(argv[1], "--sandbox") == 0) {
      sandbox = TRUE;
    } else {
      break;
    }
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc != 4) {
    g_printerr("usage: %s [--engine-default] [--sandbox] INDEX_HTML LOGO_PNG ENDPOINT\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  gchar *text;
  gsize size;
  if (!g_file_get_contents(argv[1], &text, &size, NULL)) return 1;
  index_html = g_bytes_new_take(text, size);
  if (!g_file_get_contents(argv[2], &text, &size, NULL)) return 1;
  logo_png = g_bytes_new_take(text, size);
  endpoint = argv[3];
  curl_global_init(CURL_GLOBAL_DEFAULT);

  WebKitWebContext *context = webkit_web_context_get_default();
  /* Before any web process starts. */
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");

  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", NULL);
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);
  WebKitUserScript *script = webkit_user_script_new(kPageApi, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  WebKitSettings *settings = webkit_settings_new();
  if (!engine_default && !has_gpu())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget *view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                 "settings", settings, NULL);
  g_object_unref(settings);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "PΞLRØ");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GdkGeometry hints = {.min_width = 900, .min_height = 600};
  gtk_window_set_geometry_hints(GTK_WINDOW(window), NULL, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://bench/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
