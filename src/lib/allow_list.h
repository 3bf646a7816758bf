// The navigation allow-list: which addresses the launcher's window may show.
#pragma once

#include <string>
#include <string_view>

#include "base/url.h"
#include "shell/shell.h"

namespace pelro {

// Named hosts of the rule table.
inline constexpr std::string_view kDiscordHost = "discord.com";
inline constexpr std::string_view kGoogleHost = "google.com";
inline constexpr std::string_view kGoogleSignInHost = "accounts.google.com";
inline constexpr std::string_view kGoogleStaticHost = "gstatic.com";

// The studio's host (a build-time setting) and the player portal on it.
std::string_view studio_host();
std::string portal_url();

// The fixed rule table: schemes allowed whatever the rest of the address, and
// the host rules for http and https. The window's engine holds its top-level
// document to the same table (the shell's navigation scope).
const trellis::NavigationScope& allowed_url_rules();

// True when the allow-list admits the address. Compares bytes only: the URL
// parser has lower-cased the scheme and the host already.
bool is_allowed_url(const Url& url);

}  // namespace pelro
