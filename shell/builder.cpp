// The builder: assembles the application from components, callbacks and the context.
#include <cstdio>

#include "shell/app_state.h"
#include "shell/bridge.h"
#include "platform/process.h"

namespace pelro::trellis {

Builder::Builder() {
  // A failure to get randomness leaves the key empty instead of failing here; build reports it.
  if (auto key = make_bridge_key()) bridge_key_ = std::move(*key);
  // The script is made only when there is a key to put into it.
  if (!bridge_key_.empty()) bridge_script_ = make_bridge_script(bridge_key_, kOsName);
  // The defaults: a handler that declines every call, a hook that does nothing.
  invoke_handler_ = [](PageCall) { return false; };
  setup_ = [](App&) -> std::expected<void, Error> { return {}; };
}

Builder& Builder::plugin(std::unique_ptr<Component> component) {
  components_.push_back(std::move(component));
  return *this;
}

Builder& Builder::invoke_handler(PageCommandHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<App, Error> Builder::build(AppContext context) {
  if (bridge_key_.empty()) return std::unexpected(Error{"the bridge key cannot be made: no system randomness"});

  auto state = std::make_shared<AppState>();
  // The weak self-reference lets the state hand out AppHandles to itself through handle().
  state->self = state;
  // The thread that calls build is recorded as the one on_main_thread compares against.
  state->main_thread = std::this_thread::get_id();
  state->context = std::move(context);
  // The components, handler, listeners and hook are moved out of the builder; only the key and the
  // script stay behind.
  state->components = std::move(components_);
  state->invoke_handler = std::move(invoke_handler_);
  state->listeners = std::move(listeners_);
  state->setup = std::move(setup_);
  state->bridge_key = bridge_key_;
  state->args = platform::command_line();

  // Scripts of every page: the bridge, the page API, then the components' own.
  state->page_scripts.push_back(bridge_script_);
  // The page API scripts are added only when global_page_api is set, and always after the bridge
  // script.
  if (state->context.settings.global_page_api)
    for (const auto& script : state->context.page_api_scripts) state->page_scripts.push_back(script);
  for (const auto& component : state->components)
    for (auto& script : component->page_scripts()) state->page_scripts.push_back(std::move(script));

  AppHandle handle(state);
  // Components are initialized in the order they were added, each with its own settings entry or
  // null. The first failure ends the build, and the error names that component.
  for (auto& component : state->components) {
    const auto& plugins = state->context.settings.plugins;
    auto entry = plugins.find(std::string(component->name()));
    const nlohmann::json* settings = entry == plugins.end() ? nullptr : &entry->second;
    if (auto ok = component->initialize(handle, settings); !ok)
      return std::unexpected(Error{"failed to initialize plugin `" + std::string(component->name()) +
                                   "`: " + ok.error()});
  }
  // The backend starts only after every component has been initialized.
  if (auto ok = backend_init(*state); !ok) return std::unexpected(ok.error());
  return App(std::move(handle));
}

}  // namespace pelro::trellis
