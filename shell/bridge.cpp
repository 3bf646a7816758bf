/*
 * Makes the per-process bridge key and fills it, with the OS name, into the bridge script. It also
 * reads relay messages, compares keys and builds answers. A relay message is a JSON object whose
 * "body" is itself a string of JSON, which is parsed a second time. Key checks take the same time
 * however early two equal-length keys differ.
 */
#include "shell/bridge.h"

#include <array>

#include "base/z85.h"
#include "platform/random.h"

namespace pelro::trellis {

namespace js {
std::string_view bridge();
std::string_view relay();
}  // namespace js

std::expected<std::string, std::string> make_bridge_key() {
  // 16 random bytes encode as 20 Z85 characters: every 4 bytes become 5 characters.
  std::array<std::uint8_t, 16> bytes{};
  if (auto r = platform::random_bytes(bytes); !r) return std::unexpected(r.error());
  auto text = z85_encode(bytes);
  if (!text) return std::unexpected(std::string("bridge key cannot be encoded"));
  return *text;
}

namespace {
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so text that contains the placeholder is never
  // replaced again.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}
}  // namespace

std::string make_bridge_script(std::string_view key, std::string_view os_name) {
  // The key and OS name are Z85 and a fixed word: neither holds a quote or a
  // backslash, so they go between the script's quotes as they are.
  std::string script(js::bridge());
  replace_all(script, "__TRELLIS_BRIDGE_KEY__", key);
  replace_all(script, "__TRELLIS_OS__", os_name);
  return script;
}

std::string_view relay_script() { return js::relay(); }

std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view message) {
  // Parsing without exceptions: malformed input yields a discarded value instead of throwing.
  auto outer = nlohmann::json::parse(message, nullptr, false);
  if (outer.is_discarded() || !outer.is_object()) return std::unexpected(std::string("not a JSON object"));
  auto origin = outer.find("origin");
  auto body_text = outer.find("body");
  if (origin == outer.end() || !origin->is_string() || body_text == outer.end() || !body_text->is_string())
    return std::unexpected(std::string("relay message without origin or body"));
  auto body = nlohmann::json::parse(body_text->get<std::string>(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::unexpected(std::string("request is not a JSON object"));

  BridgeRequest request;
  request.origin = origin->get<std::string>();
  auto id = body.find("id");
  auto cmd = body.find("cmd");
  auto key = body.find("key");
  // The id must be an unsigned integer: negative and fractional ids are refused.
  if (id == body.end() || !id->is_number_unsigned() || cmd == body.end() || !cmd->is_string())
    return std::unexpected(std::string("request without id or command"));
  request.id = id->get<std::uint64_t>();
  request.command = cmd->get<std::string>();
  // A missing or non-string key leaves the key empty, and the key comparison then decides the
  // request.
  if (key != body.end() && key->is_string()) request.key = key->get<std::string>();
  auto args = body.find("args");
  // A missing "args" becomes an empty object; present args of any JSON type are kept as sent.
  request.args = args == body.end() ? nlohmann::json::object() : *args;
  return request;
}

bool bridge_key_matches(std::string_view expected, std::string_view given) {
  // Only the length may end the comparison early; equal-length keys are always read to the end.
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

std::string bridge_answer(std::uint64_t id, bool ok, const nlohmann::json& payload) {
  nlohmann::json answer = {{"id", id}, {"ok", ok}};
  // The payload goes under "value" on success and under "error" otherwise.
  answer[ok ? "value" : "error"] = payload;
  // Replace invalid UTF-8 rather than fail: the answer must always reach the page.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelro::trellis
