// The page bridge: the per-process key, the script that carries it into every
// page, and the reading of one request as the relay delivers it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelro::trellis {

// 16 bytes from the OS's cryptographic generator, as 20 characters of Z85.
[[nodiscard]] std::expected<std::string, std::string> make_bridge_key();

// The page-world bridge script with the key and the OS name filled in.
std::string make_bridge_script(std::string_view key, std::string_view os_name);

// The relay script for the bridge's private script world.
std::string_view relay_script();
inline constexpr const char* kBridgeWorld = "trellis-bridge";
inline constexpr const char* kBridgeHandler = "trellis";

// One request as the relay hands it over: the calling page's origin (read by
// the relay, never by page code) and what the page sent.
struct BridgeRequest {
  std::string origin;
  std::uint64_t id = 0;
  std::string command;
  nlohmann::json args;
  std::string key;
};

[[nodiscard]] std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view message);

// Compares keys in time independent of where they differ.
bool bridge_key_matches(std::string_view expected, std::string_view given);

// The answer the relay hands back to the page: {"id":…,"ok":…,"value"|"error":…}.
std::string bridge_answer(std::uint64_t id, bool ok, const nlohmann::json& payload);

}  // namespace pelro::trellis
