// The access gate: which page may call which command, from the grant table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions.h"

namespace pelro::trellis {

// The origin of one page call: the local origin, or a remote page's address.
struct CallOrigin {
  bool local = false;
  std::string address;
};

CallOrigin classify_call_origin(std::string_view page_address);

// Whether a page address matches a grant's URL pattern. The patterns this
// shell understands are whole URLs, "<scheme>://<host>[:<port>][/<path>]",
// where "*" in any of the four parts stands for any run of characters (an
// absent path matches every path, an absent port only the default one). The
// scheme and host compare without case, as the parser writes them. Other
// pattern syntax (named groups, regular expressions, search and hash parts)
// matches nothing.
bool url_pattern_matches(std::string_view pattern, std::string_view page_address);
bool origin_matches(const CallOrigin& call, const CommandOrigin& grant);
std::optional<std::vector<CommandGrant>> find_grants(const GrantTable& table, std::string_view key,
                                                     std::string_view window_label,
                                                     std::string_view webview_label, const CallOrigin& origin);

// "plugin:<name>|<command>" split; `name` runs to the first "|", `command` to the next.
struct PluginCommand {
  std::string name;
  std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view full);

// The channel-fetch command of the shell's page-bridge protocol (30 characters).
inline constexpr std::string_view kChannelFetchCommand = "plugin:__TRELLIS_CHANNEL|fetch";

struct GateDecision {
  bool proceed = false;
  std::string error;                      // when refused
  std::vector<CommandGrant> grants;       // what let the call through
  std::optional<PluginCommand> plugin;    // set for "plugin:" commands
};

GateDecision check_page_call(const GrantTable& table, std::string_view command, const CallOrigin& origin,
                             std::string_view window_label, std::string_view webview_label);

}  // namespace pelro::trellis
