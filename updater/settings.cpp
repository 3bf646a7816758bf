/*
 * Turns the `updater` JSON object into UpdaterSettings, stopping at the first problem and
 * returning its text. parse_updater_settings requires a string `pubkey`, then reads the optional
 * `windows` object through read_windows, then five boolean flags through read_flag, then
 * `endpoints`. The flags are read before the endpoints because each endpoint's scheme is judged
 * against the insecure-transport flag already stored in the result.
 */
#include "updater/settings.h"

#include "updater/json_text.h"

#include <initializer_list>
#include <optional>

namespace pelro {

namespace {

std::string wrong_type(std::string_view key, const nlohmann::json& v, std::string_view expected) {
  return json_wrong_type_text(key, v, expected);
}

// A flag is accepted under its camel-case name and its kebab-case alias.
[[nodiscard]] std::expected<bool, std::string> read_flag(const nlohmann::json& object, std::initializer_list<const char*> names) {
  // The names are tried in order and the first one present decides: with {"allowDowngrades": true,
  // "allow-downgrades": 7} the result is true and the alias is never looked at, while a
  // non-boolean under the first present name refuses the whole settings.
  for (const char* name : names) {
    auto it = object.find(name);
    if (it == object.end()) continue;
    if (!it->is_boolean()) return std::unexpected(wrong_type(name, *it, "a boolean"));
    return it->get<bool>();
  }
  // Neither name present: the flag is off.
  return false;
}

[[nodiscard]] std::expected<WindowsUpdaterSettings, std::string> read_windows(const nlohmann::json& v) {
  WindowsUpdaterSettings windows;
  if (!v.is_object()) return std::unexpected(wrong_type("windows", v, "an object"));
  // An absent `installMode` keeps the default from WindowsUpdaterSettings; a present one must
  // match a variant exactly, so "Quiet" or "basicui" is refused.
  if (auto mode = v.find("installMode"); mode != v.end()) {
    if (!mode->is_string()) return std::unexpected(wrong_type("installMode", *mode, "a string"));
    const auto text = mode->get<std::string>();
    if (text == "basicUi") windows.install_mode = InstallMode::BasicUi;
    else if (text == "quiet") windows.install_mode = InstallMode::Quiet;
    else if (text == "passive") windows.install_mode = InstallMode::Passive;
    else return std::unexpected("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
  }
  if (auto args = v.find("installerArgs"); args != v.end()) {
    if (!args->is_array()) return std::unexpected(wrong_type("installerArgs", *args, "an array of strings"));
    // One non-string element refuses the whole object; otherwise the arguments are kept in their
    // given order.
    for (const auto& arg : *args) {
      if (!arg.is_string()) return std::unexpected(wrong_type("installerArgs", arg, "a string"));
      windows.installer_args.push_back(arg.get<std::string>());
    }
  }
  return windows;
}

}  // namespace

std::expected<UpdaterSettings, std::string> parse_updater_settings(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(wrong_type("updater", value, "an object"));
  UpdaterSettings settings;

  auto pubkey = value.find("pubkey");
  // `pubkey` is the one required field; every other entry may be left out and keeps its default.
  if (pubkey == value.end()) return std::unexpected(std::string("missing field `pubkey`"));
  if (!pubkey->is_string()) return std::unexpected(wrong_type("pubkey", *pubkey, "a string"));
  settings.pubkey = pubkey->get<std::string>();

  if (auto windows = value.find("windows"); windows != value.end()) {
    auto read = read_windows(*windows);
    if (!read) return std::unexpected(read.error());
    settings.windows = std::move(*read);
  }

  struct Flag {
    bool* field;
    std::initializer_list<const char*> names;
  };
  // Each row points at the field it fills; rows are read in order and the first bad flag ends the
  // parse.
  for (const Flag& flag : {
           Flag{&settings.dangerous_insecure_transport_protocol,
                {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"}},
           Flag{&settings.dangerous_accept_invalid_certs,
                {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"}},
           Flag{&settings.dangerous_accept_invalid_hostnames,
                {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"}},
           Flag{&settings.require_signed_version, {"requireSignedVersion", "require-signed-version"}},
           Flag{&settings.allow_downgrades, {"allowDowngrades", "allow-downgrades"}},
       }) {
    auto read = read_flag(value, flag.names);
    if (!read) return std::unexpected(read.error());
    *flag.field = *read;
  }

  if (auto endpoints = value.find("endpoints"); endpoints != value.end()) {
    if (!endpoints->is_array()) return std::unexpected(wrong_type("endpoints", *endpoints, "an array of URLs"));
    for (const auto& entry : *endpoints) {
      if (!entry.is_string()) return std::unexpected(wrong_type("endpoints", entry, "a URL string"));
      auto url = parse_url(entry.get<std::string>());
      if (!url) return std::unexpected("invalid URL in `endpoints`: " + entry.get<std::string>());
      // Only the exact scheme "https" passes unless the insecure-transport flag, set by the loop
      // above, lets through any scheme parse_url accepts.
      if (url->scheme != "https" && !settings.dangerous_insecure_transport_protocol)
        return std::unexpected(std::string(kInsecureEndpointText));
      settings.endpoints.push_back(std::move(*url));
    }
  }
  return settings;
}

}  // namespace pelro
