// The shell's state behind an application handle. Internal to the shell.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace pelro::trellis {

class AppState {
 public:
  AppContext context;
  std::vector<std::unique_ptr<Component>> components;
  PageCommandHandler invoke_handler;
  std::vector<WindowEventListener> listeners;
  SetupHook setup;
  std::string bridge_key;
  std::vector<std::string> args;
  // Every script the shell puts into the main frame of each page, in order.
  std::vector<std::string> page_scripts;
  // Guards the permission and grant tables (read-only; serialises lookups).
  std::mutex tables_mutex;
  // Windows by label; touched on the event-loop thread only.
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;
  std::thread::id main_thread;
  std::weak_ptr<AppState> self;
  // The GTK backend's own data (web context and the like).
  void* backend = nullptr;

  AppHandle handle() const { return AppHandle(self.lock()); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
};

// The backend: what the GTK layer does at build time.
[[nodiscard]] std::expected<void, Error> backend_init(AppState& state);

}  // namespace pelro::trellis
