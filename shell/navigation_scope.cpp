#include "shell/navigation_scope.h"

#include <nlohmann/json.hpp>

namespace pelro::trellis {

namespace {

// The rule-list dialect is a small subset of regular expressions: every
// character that is not a letter, digit or hyphen is escaped.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json top_frame_documents(std::string filter) {
  return {{"url-filter", std::move(filter)},
          {"url-filter-is-case-sensitive", true},
          {"resource-type", {"document"}},
          {"load-context", {"top-frame"}}};
}

nlohmann::json rule(std::string filter, const char* action) {
  return {{"trigger", top_frame_documents(std::move(filter))}, {"action", {{"type", action}}}};
}

}  // namespace

std::string content_rule_list(const NavigationScope& scope) {
  // The engine's canonical http(s) address is scheme "://", optional user
  // information ending in "@" (in which "/", "?", "#" and "@" are escaped),
  // the host, an optional ":" and port digits, then the path, which always
  // starts with "/". So a host counts only where it is followed by a port or
  // the path: "pelro.vn.evil.com", "pelro.vn:x@evil.com" and a host in the
  // path or query do not match.
  const std::string start = "^https?://([^/?#@]*@)?";
  const std::string end = "(:[0-9]+)?/";
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back(rule(".*", "block"));
  for (const auto& scheme : scope.schemes) {
    // Appended, not "^" + …: GCC 12 at -O3 takes that form for an overlapping copy (-Wrestrict).
    std::string pattern = "^";
    pattern += escape(scheme);
    pattern += ':';
    rules.push_back(rule(pattern, "ignore-previous-rules"));
  }
  for (const auto& host : scope.web_hosts) {
    if (host.name.empty()) continue;  // names no address
    if (host.exact) rules.push_back(rule(start + escape(host.name) + end, "ignore-previous-rules"));
    if (host.subdomains)
      rules.push_back(rule(start + "[^/?#@:]*\\." + escape(host.name) + end, "ignore-previous-rules"));
  }
  return rules.dump();
}

}  // namespace pelro::trellis
