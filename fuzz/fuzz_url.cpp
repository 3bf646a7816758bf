// The URL parser on arbitrary bytes. Input: the address, optionally followed by
// a NUL byte and a base address. Whatever parses must serialise to an address
// that parses again to the same href: the allow-list compares what the parser
// wrote, so a second reading must not see another URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = text.find('\0');
  std::optional<pelro::Url> base;
  if (nul != std::string_view::npos) {
    base = pelro::parse_url(text.substr(nul + 1));
    if (!base) return 0;
  }
  const auto url = pelro::parse_url(text.substr(0, nul), base ? &*base : nullptr);
  if (!url) return 0;
  const std::string href = url->href();
  const auto again = pelro::parse_url(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href does not parse back to itself: %s\n", href.c_str());
    std::abort();
  }
  return 0;
}
