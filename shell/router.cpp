/*
 * Routes page calls the access gate let through. Non-plugin calls go to the program's invoke
 * handler. Plugin calls are matched by target name against components first, then the built-in
 * modules, of which only "app" has commands, and any unmatched case is rejected with a "not found"
 * text.
 */
#include "shell/router.h"

#include <array>

#include "base/bundle_type.h"
#include "shell/app_state.h"

namespace pelro::trellis {

namespace {

constexpr std::array<std::string_view, 9> kBuiltinModules = {"app",       "event", "image",   "menu",  "path",
                                                             "resources", "tray",  "webview", "window"};

// The read-only commands of the built-in app module; false when it has no such command.
bool app_module(AppState& state, std::string_view command, PageCall& call) {
  const auto& ctx = state.context;
  // Commands are exact string matches; the shell-version command is the shell name plus
  // "_version", i.e. "trellis_version".
  if (command == "version") call.reply.resolve(ctx.package.version.to_string());
  else if (command == "name") call.reply.resolve(ctx.settings.product_name);
  else if (command == "identifier") call.reply.resolve(ctx.settings.identifier);
  else if (command == std::string(kShellName) + "_version") call.reply.resolve(kShellVersion);
  else if (command == "bundle_type") call.reply.resolve(std::string(detect_bundle_type()));
  else if (command == "supports_multiple_windows") call.reply.resolve(true);
  else return false;
  return true;
}

}  // namespace

void route_page_call(AppState& state, PageCall call, const GateDecision& decision,
                     const std::shared_ptr<ReplyChannel>& channel) {
  if (!decision.plugin) {
    // The name is copied before the call is moved into the handler, so the not-found text can
    // still name it.
    const std::string command = call.command;
    bool handled = state.invoke_handler && state.invoke_handler(std::move(call));
    if (!handled) channel->answer(false, "Command " + command + " not found");
    return;
  }
  const PluginCommand& target = *decision.plugin;
  if (call.command == kChannelFetchCommand) {
    // The shell holds no channel data for any page.
    call.reply.reject("no data is held under that channel id");
    return;
  }
  for (auto& component : state.components) {
    // Only the first component with a matching name is asked; its false becomes "Command … not
    // found" rather than a fall-through to the built-in modules.
    if (component->name() != target.name) continue;
    if (!component->handle_command(target.command, call))
      call.reply.reject("Command " + target.command + " not found");
    return;
  }
  for (auto module : kBuiltinModules) {
    if (module != target.name) continue;
    if (module == "app" && app_module(state, target.command, call)) return;
    call.reply.reject("Command " + target.command + " not found");
    return;
  }
  call.reply.reject("plugin " + target.name + " not found");
}

}  // namespace pelro::trellis
