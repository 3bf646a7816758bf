#include "src/lib/allow_list.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/build_config.h"
#include "shell/shell.h"

namespace pelro {

std::string_view studio_host() { return build_config::studio_host(); }

std::string portal_url() { return "https://" + std::string(studio_host()) + "/choi"; }

namespace {

bool is_subdomain_of(std::string_view host, std::string_view named) {
  return host.size() > named.size() && host.ends_with(named) && host[host.size() - named.size() - 1] == '.';
}

}  // namespace

bool is_allowed_url(const Url& url) {
  using Rules = AllowedUrlRules;
  static_assert(Rules::any_address_schemes[3] == trellis::kScheme);
  if (std::ranges::find(Rules::any_address_schemes, url.scheme) != std::end(Rules::any_address_schemes)) return true;
  if (std::ranges::find(Rules::host_checked_schemes, url.scheme) == std::end(Rules::host_checked_schemes))
    return false;

  const std::string_view host = url.host ? std::string_view(*url.host) : std::string_view();
  // The local origin is served under the shell's scheme only: over http or
  // https its host is just a name that resolves to this machine, where any
  // local web server could answer, so no host rule names it.
  const std::array<HostRule, 5> hosts{{
      {studio_host(), true, true},
      {Rules::discord_host, true, true},
      {Rules::google_host, false, true},
      {Rules::google_sign_in_host, true, false},  // its subdomains are Google's main host's
      {Rules::google_static_host, false, true},
  }};
  for (const HostRule& rule : hosts) {
    if (rule.host.empty()) continue;
    if (rule.exact && host == rule.host) return true;
    if (rule.subdomains && is_subdomain_of(host, rule.host)) return true;
  }
  return false;
}

}  // namespace pelro
