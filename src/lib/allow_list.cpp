#include "src/lib/allow_list.h"

#include <algorithm>

#include "base/build_config.h"

namespace pelro {

std::string_view studio_host() { return build_config::studio_host(); }

std::string portal_url() { return "https://" + std::string(studio_host()) + "/choi"; }

const trellis::NavigationScope& allowed_url_rules() {
  // The local origin is served under the shell's scheme only: over http or
  // https its host is just a name that resolves to this machine, where any
  // local web server could answer, so no host rule names it.
  static const trellis::NavigationScope rules{
      {"data", "blob", "about", std::string(trellis::kScheme)},
      {
          {std::string(studio_host()), true, true},
          {std::string(kDiscordHost), true, true},
          {std::string(kGoogleHost), false, true},
          {std::string(kGoogleSignInHost), true, false},  // its subdomains are Google's main host's
          {std::string(kGoogleStaticHost), false, true},
      },
  };
  return rules;
}

namespace {

bool is_subdomain_of(std::string_view host, std::string_view named) {
  return host.size() > named.size() && host.ends_with(named) && host[host.size() - named.size() - 1] == '.';
}

}  // namespace

bool is_allowed_url(const Url& url) {
  const auto& rules = allowed_url_rules();
  if (std::ranges::find(rules.schemes, url.scheme) != rules.schemes.end()) return true;
  if (url.scheme != "http" && url.scheme != "https") return false;
  const std::string_view host = url.host ? std::string_view(*url.host) : std::string_view();
  return std::ranges::any_of(rules.web_hosts, [host](const trellis::NavigationScope::Host& rule) {
    if (rule.name.empty()) return false;
    return (rule.exact && host == rule.name) || (rule.subdomains && is_subdomain_of(host, rule.name));
  });
}

}  // namespace pelro
