// Z85 both ways. Every text the decoder accepts encodes back to itself, and
// every byte string (cut to a multiple of 4) decodes back from its encoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/z85.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = pelro::z85_decode(text)) {
    const auto back = pelro::z85_encode(*bytes);
    if (!back || *back != text) {
      std::fprintf(stderr, "decoded text does not encode back to itself\n");
      std::abort();
    }
  }
  const std::span<const std::uint8_t> whole(data, size - size % 4);
  const auto encoded = pelro::z85_encode(whole);
  const auto decoded = encoded ? pelro::z85_decode(*encoded) : std::nullopt;
  if (!decoded || !std::equal(decoded->begin(), decoded->end(), whole.begin(), whole.end())) {
    std::fprintf(stderr, "encoded bytes do not decode back\n");
    std::abort();
  }
  if (pelro::z85_encode(std::span<const std::uint8_t>(data, size)).has_value() != (size % 4 == 0)) {
    std::fprintf(stderr, "a length that is not a multiple of 4 was encoded\n");
    std::abort();
  }
  return 0;
}
