// trellis: the launcher's window shell. One process, one GTK main loop, windows
// holding a web view, a page bridge with a per-process key, an access gate on
// page commands, a local origin serving the embedded assets, and components
// that plug into all of it.
//
// This header is what the program sees of the shell; no GTK type appears here.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.h"

namespace pelro {
struct Url;
}

namespace pelro::trellis {

// The shell's own names. The local origin is `<scheme>://<host>/`.
inline constexpr std::string_view kShellName = "trellis";
inline constexpr std::string_view kShellVersion = "0.1.0";
inline constexpr std::string_view kScheme = "trellis";
inline constexpr std::string_view kLocalHost = "trellis.localhost";
inline constexpr std::string_view kOsName = "windows";

// The local origin's address, "trellis://trellis.localhost/".
std::string local_origin();

struct Error {
  std::string message;
};

class AppState;
class WindowState;
class Component;

// The shared, reference-counted handle to the running application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  const AppContext& context() const;
  // The package version written out ("0.1.2").
  std::string version_text() const;
  // The command line as recorded at start-up, the executable's path first.
  const std::vector<std::string>& args() const;
  // The registered component of that name, or nullptr.
  Component* component(std::string_view name) const;
  // Window "label" together with its web view, when it exists.
  std::optional<class WebviewWindow> get_webview_window(std::string_view label) const;
  // Empties the resource tables of the application and its windows.
  void cleanup_before_exit() const;

  AppState* state() const { return state_.get(); }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<AppState> state_;
};

// A window with its one web view of the same label. Operations may be called
// from any thread: off the event-loop thread they run there and the caller
// waits for the answer.
class WebviewWindow {
 public:
  explicit WebviewWindow(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}
  std::string label() const;
  AppHandle app() const;
  // The address of the document the web view shows.
  [[nodiscard]] std::expected<std::string, Error> url() const;
  [[nodiscard]] std::expected<void, Error> navigate(std::string_view url) const;
  [[nodiscard]] std::expected<void, Error> set_focus() const;

 private:
  std::shared_ptr<WindowState> state_;
};

// Where the answer of one page call goes. The shell makes one per call; it
// answers at most once, from any thread.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // Sends the answer unless one was sent already; true when this one was sent.
  bool answer(bool ok, const nlohmann::json& payload);
  bool answered() const { return answered_.load(); }

 protected:
  virtual void send(bool ok, const nlohmann::json& payload) = 0;

 private:
  std::atomic<bool> answered_{false};
};

// Answers a page call once. Released unused, it leaves the call unanswered.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}

  // Resolves the page's promise with `value`.
  void resolve(const nlohmann::json& value);
  // Rejects the page's promise with an error message.
  void reject(std::string_view message);

 private:
  std::shared_ptr<ReplyChannel> channel_;
};

// What the access gate resolved for a call that it let through.
struct CallAccess {
  bool local = false;
  std::vector<CommandGrant> grants;
};

// One page command, handed by value to whoever handles it.
struct PageCall {
  std::string command;
  nlohmann::json args;
  std::string webview_label;
  AppHandle app;
  Reply reply;
  CallAccess access;
};

// true: handled (answered, or owned by a task that will answer); false: declined.
using PageCommandHandler = std::function<bool(PageCall call)>;

// A close request carries the means to keep its window open.
class CloseRequest {
 public:
  void keep_open() { keep_open_ = true; }
  bool kept_open() const { return keep_open_; }

 private:
  bool keep_open_ = false;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };

struct WindowEvent {
  WindowEventKind kind;
  CloseRequest* close_request = nullptr;  // set for CloseRequested only
};

using WindowEventListener = std::function<void(const WebviewWindow& window, const WindowEvent& event)>;
using NavigationHandler = std::function<bool(const Url& target)>;

// The addresses a window's top-level document may load, in a form the engine
// holds itself: a load of any other address in the main frame, a redirect hop
// included, is stopped before its request is sent. Any address under one of
// `schemes`; an http or https address whose host is `name` (when `exact`) or
// ends in "." + `name` (when `subdomains`). Hosts are compared as the engine
// writes them: lower case, IDNA, a trailing dot kept.
struct NavigationScope {
  struct Host {
    std::string name;
    bool exact = false;
    bool subdomains = false;
  };
  std::vector<std::string> schemes;
  std::vector<Host> web_hosts;
};

class App;
using SetupHook = std::function<std::expected<void, Error>(App& app)>;

// A plug-in component: settings from the context, page commands under
// "plugin:<name>|…", scripts for every page, a say on navigations.
class Component {
 public:
  virtual ~Component() = default;
  virtual std::string_view name() const = 0;
  // Reads the component's entry of the context's plugin settings (nullptr
  // when there is none). An error stops the application's build.
  [[nodiscard]] virtual std::expected<void, std::string> initialize(const AppHandle& app,
                                                                   const nlohmann::json* settings) = 0;
  // Page API script and other scripts this component puts into every page.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // A command addressed to this component; false when it has no such command.
  virtual bool handle_command(std::string_view command, PageCall& call) {
    (void)command;
    (void)call;
    return false;
  }
  virtual bool allow_navigation(const Url& target) {
    (void)target;
    return true;
  }
};

// The running application. Owned by the event loop once run() is called.
class App {
 public:
  explicit App(AppHandle handle) : handle_(std::move(handle)) {}
  const AppHandle& handle() const { return handle_; }
  // Runs the event loop; ends the process when the last window is gone.
  [[noreturn]] void run(std::function<void()> run_callback);

 private:
  AppHandle handle_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Component> component);
  Builder& invoke_handler(PageCommandHandler handler);
  Builder& on_window_event(WindowEventListener listener);
  Builder& setup(SetupHook hook);
  // Builds the application; initialises the components with their settings.
  // Records the process's command line.
  [[nodiscard]] std::expected<App, Error> build(AppContext context);

  const std::string& bridge_key() const { return bridge_key_; }
  const std::string& bridge_script() const { return bridge_script_; }

 private:
  std::string bridge_key_;
  std::string bridge_script_;
  std::vector<std::unique_ptr<Component>> components_;
  PageCommandHandler invoke_handler_;
  std::vector<WindowEventListener> listeners_;
  SetupHook setup_;
};

// What a window's content is: a page of the local origin or an outside address.
struct WebviewUrl {
  enum class Kind { App, External } kind = Kind::App;
  std::string value;
  static WebviewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
  static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
};

class WebviewWindowBuilder {
 public:
  WebviewWindowBuilder(const App& app, std::string label, WebviewUrl url);
  WebviewWindowBuilder& title(std::string title);
  WebviewWindowBuilder& inner_size(int width, int height);
  WebviewWindowBuilder& min_inner_size(int width, int height);
  WebviewWindowBuilder& center();
  // The window's own colour, seen until the web view has painted its first
  // frame (without it, the theme's light window background shows), and the
  // base colour of the local origin's pages; other pages keep the engine's
  // white base.
  WebviewWindowBuilder& background_color(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  WebviewWindowBuilder& initialization_script(std::string script);
  // Holds the window's top-level document to `scope` (the engine refuses the
  // rest before any request) and puts each main-frame document the engine
  // lets through, and each main-frame load that fails, to `handler` as well:
  // the document is shown only when both admit it, and a refused address is
  // the handler's to hand over. Frames are held to neither.
  WebviewWindowBuilder& on_navigation(NavigationScope scope, NavigationHandler handler);
  [[nodiscard]] std::expected<WebviewWindow, Error> build();

  struct Options {
    std::string label;
    WebviewUrl url;
    std::string title;
    int width = 800, height = 600;
    std::optional<std::pair<int, int>> min_size;
    bool center = false;
    std::optional<std::array<std::uint8_t, 3>> background;
    std::vector<std::string> init_scripts;
    std::optional<NavigationScope> navigation_scope;
    NavigationHandler navigation;
  };

 private:
  AppHandle app_;
  Options options_;
};

// The shared asynchronous run time: a pool of worker threads made on first use.
// A task never waits for a busy worker: the pool grows instead. When the
// system cannot start the thread it needs, the task is dropped unrun and the
// error gives the reason.
[[nodiscard]] std::expected<void, std::string> spawn(std::function<void()> task);
std::size_t run_time_threads();

}  // namespace pelro::trellis
