// Reads JSON lines {"input": "...", "base": "..." | null} and writes, for each,
// one JSON line with the URL API's fields of the parsed URL, or
// {"failure":true}. The differential test drives this against another parser.
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace {

nlohmann::json describe(const std::string& input, const std::optional<std::string>& base_text) {
  const nlohmann::json failure = {{"failure", true}};
  std::optional<pelro::Url> base;
  if (base_text) {
    base = pelro::parse_url(*base_text);
    if (!base) return failure;
  }
  const auto url = pelro::parse_url(input, base ? &*base : nullptr);
  if (!url) return failure;
  return {
      {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username},
      {"password", url->password},   {"host", url->host_port()},    {"hostname", url->hostname()},
      {"port", url->port_text()},    {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},
  };
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const auto request = nlohmann::json::parse(line);
    std::optional<std::string> base;
    if (request.contains("base") && request["base"].is_string()) base = request["base"].get<std::string>();
    const auto answer = describe(request.at("input").get<std::string>(), base);
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  std::cout.flush();
  return 0;
}
