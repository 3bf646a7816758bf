// The navigation allow-list: which addresses the launcher's window may show.
#pragma once

#include <string_view>

#include "base/url.h"

namespace pelro {

// How a named host admits an address's host.
struct HostRule {
  std::string_view host;
  bool exact;       // the host itself
  bool subdomains;  // any host ending in "." + host
};

// The fixed rule table: schemes allowed whatever the rest of the address, and
// the host rules for http and https.
struct AllowedUrlRules {
  static constexpr std::string_view any_address_schemes[] = {"data", "blob", "about", "trellis"};
  static constexpr std::string_view host_checked_schemes[] = {"http", "https"};
  static constexpr std::string_view discord_host = "discord.com";
  static constexpr std::string_view google_host = "google.com";
  static constexpr std::string_view google_sign_in_host = "accounts.google.com";
  static constexpr std::string_view google_static_host = "gstatic.com";
};

// The studio's host (a build-time setting) and the player portal on it.
std::string_view studio_host();
std::string portal_url();

// True when the allow-list admits the address. Compares bytes only: the URL
// parser has lower-cased the scheme and the host already.
bool is_allowed_url(const Url& url);

}  // namespace pelro
