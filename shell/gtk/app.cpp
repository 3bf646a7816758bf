// The GTK 3 + WebKitGTK backend: the main loop, the web context with its
// browsing data folders, and the local origin serving the embedded assets.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "base/url.h"
#include "platform/process.h"
#include "shell/app_state.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/window_state.h"
#include "shell/local_origin.h"

// ThreadSanitizer does not see GLib's own locks (futexes, not pthread
// calls): the hand-over of a posted function to the main loop is told to it.
#if defined(__SANITIZE_THREAD__)
#define PELRO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELRO_THREAD_SANITIZER 1
#endif
#endif
#ifdef PELRO_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#else
#define __tsan_acquire(address) (void)(address)
#define __tsan_release(address) (void)(address)
#endif

namespace pelro::trellis {

namespace gtk {

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  __tsan_release(boxed);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        __tsan_acquire(data);
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace gtk

namespace {

struct Backend {
  WebKitWebContext* web_context = nullptr;
  std::string rule_list_folder;
  WebKitHardwareAccelerationPolicy acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
};

// Whether the machine shows the engine a GPU: a DRM render node, or the
// device of NVIDIA's own driver. Without one, the engine's compositing runs
// on a software GL, which here costs the web process about 100 MiB and delays
// the first paint by a second or more, for nothing a CPU-painted page lacks.
bool has_gpu() {
  bool found = g_file_test("/dev/nvidiactl", G_FILE_TEST_EXISTS);
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dri))
      if (g_str_has_prefix(name, "renderD")) found = true;
    g_dir_close(dri);
  }
  return found;
}

// Serves trellis://trellis.localhost/<path> from the asset table, answering
// at once on the main loop, where WebKit asks: the lookup is a brotli decode
// of a few kilobytes, far less than sending it through the run time's threads
// and back, which the busy main loop of a starting window can delay by tens of
// milliseconds while the page waits.
void serve_local_origin(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* state = static_cast<AppState*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto url = parse_url(uri ? uri : "");
  if (!url || !url->host || *url->host != kLocalHost) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string path = asset_path_for(url->pathname());
  auto bytes = state->context.assets.lookup(path);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* heap = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                            heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// The launcher offers no downloads: left alone, WebKit saves an attachment at
// once, with no user action, into the user's folders (and can remove a file of
// the same name there). Every download of every web view is cancelled when it
// starts, before it has a destination, so nothing is written or removed. One
// line on standard error names the origin, never the full address.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  auto url = parse_url(request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "");
  const std::string from = url ? url->protocol() + (url->host ? "//" + url->host_port() : "") : "an unreadable address";
  std::fprintf(stderr, "%s: download from %s cancelled: the launcher saves no files\n", std::string(kShellName).c_str(),
               from.c_str());
}

std::string user_folder(const char* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

}  // namespace

std::expected<void, Error> backend_init(AppState& state) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error{"cannot open the display"});
  // The engine starts each web process through these two programs; without
  // them it would abort at the first page instead of saying why.
  for (const char* program : {"bwrap", "xdg-dbus-proxy"}) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    if (!found)
      return std::unexpected(Error{std::string("the web-process sandbox needs the program ") + program +
                                   ", which is missing or cannot be run"});
  }

  // Browsing data under the user's data and cache folders, named after the identifier.
  const std::string& id = state.context.settings.identifier;
  const std::string data_dir = user_folder(g_get_user_data_dir(), id);
  const std::string cache_dir = user_folder(g_get_user_cache_dir(), id);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  auto* backend = new Backend;
  backend->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The engine's compiled content rule lists (the windows' navigation rules)
  // are cache: compiled on the first start, loaded on later ones.
  backend->rule_list_folder = user_folder(cache_dir.c_str(), "content-rules");

  // Every web process runs in the engine's sandbox: its own user, pid,
  // network and IPC namespaces, a read-only view of the system's files and
  // none of the user's, the session bus only through a filtering proxy. The
  // pages it runs (the portal, the sign-in hosts) reach the network only
  // through the engine's network process. Set before any web process starts.
  webkit_web_context_set_sandbox_enabled(backend->web_context, TRUE);

  // The local origin: a secure, local scheme that remote pages can neither
  // fetch nor frame.
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(backend->web_context, scheme.c_str(), serve_local_origin, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(backend->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());

  g_signal_connect(backend->web_context, "download-started", G_CALLBACK(on_download_started), nullptr);

  // Pages are composited on the GPU where there is one, and painted by the
  // CPU without compositing where there is none.
  if (!has_gpu()) backend->acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;

  state.backend = backend;
  return {};
}

WebKitWebContext* backend_web_context(AppState& state) {
  return static_cast<Backend*>(state.backend)->web_context;
}

WebKitHardwareAccelerationPolicy backend_acceleration(AppState& state) {
  return static_cast<Backend*>(state.backend)->acceleration;
}

const std::string& backend_rule_list_folder(AppState& state) {
  return static_cast<Backend*>(state.backend)->rule_list_folder;
}

void App::run(std::function<void()> run_callback) {
  struct Start {
    AppHandle handle;
    std::function<void()> run_callback;
  };
  auto* start = new Start{handle_, std::move(run_callback)};
  // The loop is ready once it turns: then the setup hook runs, once.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* start = static_cast<Start*>(data);
        App app(start->handle);
        auto& state = *start->handle.state();
        if (auto ok = state.setup(app); !ok) {
          std::fprintf(stderr, "%s: setup failed: %s\n", std::string(kShellName).c_str(), ok.error().message.c_str());
          platform::exit_process(101);
        }
        if (start->run_callback) start->run_callback();
        return G_SOURCE_REMOVE;
      },
      start, [](gpointer data) { delete static_cast<Start*>(data); });
  gtk_main();
  platform::exit_process(0);
}

std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
  auto& state = *state_;
  auto found = gtk::call_on_main<std::shared_ptr<WindowState>>(
      state.on_main_thread(), [&state, label = std::string(label)]() -> std::shared_ptr<WindowState> {
        auto it = state.windows.find(label);
        if (it == state.windows.end() || !it->second->window) return nullptr;
        return it->second;
      });
  if (!found || !*found) return std::nullopt;
  return WebviewWindow(*found);
}

void AppHandle::cleanup_before_exit() const {
  // The shell keeps no resource tables of its own beyond its windows, which
  // the process's end releases.
}

}  // namespace pelro::trellis
