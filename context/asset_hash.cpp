// The path hash shared by the asset generator (at build time) and the lookup
// (at run time). Kept in its own file so the generator can be built without
// the brotli decoder.
#include "context/asset_table.h"

namespace pelro {

std::uint32_t asset_path_hash(std::string_view path, std::uint32_t seed) {
  // FNV-1a over the path, started from the offset basis mixed with the seed.
  std::uint32_t h = 2166136261u ^ seed;
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  // FNV-1a's low bits depend only on the low bits of the input bytes, and a
  // slot is chosen by the low bits: without this finishing step no seed could
  // separate two paths whose bytes agree in those bits. The step (the 32-bit
  // finaliser of MurmurHash3) is a bijection that spreads every bit of `h`
  // over all output bits.
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

}  // namespace pelro
