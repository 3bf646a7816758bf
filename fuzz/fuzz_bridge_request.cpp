// The page bridge's reading of one relay message: any text a page can make the
// relay carry. A request that is read must be answerable: the answer is JSON
// that parses again, whatever bytes the request held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto request = pelro::trellis::parse_bridge_request(message);
  if (!request) return 0;
  (void)pelro::trellis::bridge_key_matches("abcdefghij0123456789", request->key);
  for (const bool ok : {true, false}) {
    const std::string answer = pelro::trellis::bridge_answer(request->id, ok, request->args);
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || parsed.value("id", std::uint64_t{0}) != request->id) {
      std::fprintf(stderr, "the answer is not JSON or lost the id: %s\n", answer.c_str());
      std::abort();
    }
  }
  return 0;
}
