#include "context/asset_table.h"

#include <brotli/decode.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pelro {

namespace {

// Brotli's own allocations: a failure ends the process at once, as every
// other failed allocation does, instead of turning into "does not decode".
void* brotli_alloc(void*, std::size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) {
    std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
    std::abort();
  }
  return p;
}

void brotli_free(void*, void* p) { std::free(p); }

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decodes one complete brotli stream. The buffer starts at the stored size and
// doubles while the decoder asks for more room. Bytes after the end of the
// stream, a truncated stream or a malformed one all count as not decodable.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(brotli_alloc, brotli_free, nullptr));
  if (!state) {
    std::fprintf(stderr, "memory allocation for the brotli decoder failed\n");
    std::abort();
  }

  std::vector<std::uint8_t> out(stored.size() == 0 ? 1 : stored.size());
  std::size_t used = 0;
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();

  while (true) {
    std::uint8_t* next_out = out.data() + used;
    std::size_t avail_out = out.size() - used;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;
        out.resize(used);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view path) const {
  // A handful of entries: the whole path compares byte for byte with each.
  for (const AssetEntry& entry : entries_) {
    if (entry.path == path) return decode(entry.stored);
  }
  return std::nullopt;
}

std::vector<std::string> AssetTable::policy_hashes(std::string_view) const {
  // No content policy is configured, so no page has hashes.
  return {};
}

}  // namespace pelro
