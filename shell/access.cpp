/*
 * Decides whether a page may call a command. A call's origin is local only for the shell's own
 * scheme and host. Grant patterns are split into scheme, host, port and path, and each part is
 * matched with wildcards. The deny table is read before the allow table, so a matching denial
 * wins. check_page_call combines these lookups with two shortcuts that let a call proceed without
 * any grant.
 */
#include "shell/access.h"

#include <variant>

#include "base/url.h"
#include "shell/shell.h"

namespace pelro::trellis {

CallOrigin classify_call_origin(std::string_view page_address) {
  // Local: the local origin's scheme and host. The port is not compared. The
  // local host is a dedicated name, so an IP address never qualifies.
  if (auto url = parse_url(page_address)) {
    if (url->scheme == kScheme && url->host && *url->host == kLocalHost) return {true, std::string(page_address)};
  }
  return {false, std::string(page_address)};
}

namespace {

// Only ASCII letters change; other bytes, including UTF-8 ones, stay as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view page_address) {
  // Anything of the fuller pattern syntax is refused rather than half-read.
  if (pattern.find_first_of("(){}?#\\+") != std::string_view::npos) return false;
  const auto scheme_end = pattern.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  std::string_view rest = pattern.substr(scheme_end + 3);
  const auto path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos ? "*" : rest.substr(path_start);
  std::string_view host = authority;
  std::string_view port;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // A pattern with user information ("@") or with no host matches nothing.
  if (host.empty() || authority.find('@') != std::string_view::npos) return false;

  auto url = parse_url(page_address);
  if (!url) return false;
  // The scheme and host patterns are lowered to match the parser's lowercase output; the port and
  // path compare with case. An empty port pattern matches only an empty port text.
  return WildcardPattern(lower(pattern.substr(0, scheme_end))).matches(url->scheme) &&
         WildcardPattern(lower(host)).matches(url->hostname()) &&
         WildcardPattern(std::string(port)).matches(url->port_text()) &&
         WildcardPattern(std::string(path)).matches(url->pathname());
}

bool origin_matches(const CallOrigin& call, const CommandOrigin& grant) {
  // A local grant matches only local calls, and a remote grant matches only non-local calls.
  if (std::holds_alternative<LocalOrigin>(grant)) return call.local;
  return !call.local && url_pattern_matches(std::get<RemoteOrigin>(grant).pattern, call.address);
}

std::optional<std::vector<CommandGrant>> find_grants(const GrantTable& table, std::string_view key,
                                                     std::string_view window_label,
                                                     std::string_view webview_label, const CallOrigin& origin) {
  const std::string k(key);
  // One matching denial refuses the command, whatever the allow table holds.
  if (auto denied = table.denied.find(k); denied != table.denied.end()) {
    for (const auto& grant : denied->second)
      if (origin_matches(origin, grant.origin)) return std::nullopt;
  }
  auto allowed = table.allowed.find(k);
  if (allowed == table.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& grant : allowed->second) {
    if (!origin_matches(origin, grant.origin)) continue;
    bool label_ok = false;
    // A grant is kept when any of its webview or window label patterns matches. A grant with
    // neither kind of pattern is never kept.
    for (const auto& p : grant.webview_patterns) label_ok = label_ok || p.matches(webview_label);
    for (const auto& p : grant.window_patterns) label_ok = label_ok || p.matches(window_label);
    if (label_ok) kept.push_back(grant);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<PluginCommand> split_plugin_command(std::string_view full) {
  constexpr std::string_view prefix = "plugin:";
  if (!full.starts_with(prefix)) return std::nullopt;
  std::string_view rest = full.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCommand{std::string(rest), ""};
  std::string_view command = rest.substr(bar + 1);
  // The command stops at a second "|": "plugin:fs|read|x" gives name "fs" and command "read". With
  // no "|" at all, the command is empty.
  command = command.substr(0, command.find('|'));
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(command)};
}

GateDecision check_page_call(const GrantTable& table, std::string_view command, const CallOrigin& origin,
                             std::string_view window_label, std::string_view webview_label) {
  GateDecision decision;
  auto grants = find_grants(table, command, window_label, webview_label, origin);
  decision.plugin = split_plugin_command(command);
  // In this case the call proceeds and the grant lookup above is not used, so neither the deny nor
  // the allow table decides it.
  if (!decision.plugin && origin.local && !table.has_app_permissions) {
    decision.proceed = true;  // the program's own commands, from its own pages
    return decision;
  }
  // The channel-fetch command proceeds from any origin and carries no grants.
  if (command == kChannelFetchCommand) {
    decision.proceed = true;
    return decision;
  }
  if (!grants) {
    decision.error = "Command " + std::string(command) + " not allowed by ACL";
    return decision;
  }
  decision.proceed = true;
  // The matching grants go with the decision, so the handler can see what allowed the call.
  decision.grants = std::move(*grants);
  return decision;
}

}  // namespace pelro::trellis
