// The updater component's settings, read once when the application is built
// from the `updater` entry of the plugin settings.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace pelro {

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsUpdaterSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::vector<Url> endpoints;
  std::string pubkey;
  WindowsUpdaterSettings windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

inline constexpr const char* kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Reads and checks the settings; the error is the text of the refusal.
[[nodiscard]] std::expected<UpdaterSettings, std::string> parse_updater_settings(const nlohmann::json& value);

}  // namespace pelro
