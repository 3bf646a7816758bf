// The embedded web assets: request path -> brotli-compressed bytes, generated
// at build time from ui/ as a perfect-hash table over the paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelro {

// One stored entry of the generated table.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> stored;  // brotli stream
};

// The generated table: entries in table order, and a perfect hash that maps
// a path to the only slot where it can be.
struct AssetFiles {
  std::span<const AssetEntry> entries;
  std::span<const std::int16_t> slots;  // hash slot -> entry index, -1 when empty
  std::uint32_t seed = 0;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(AssetFiles files) : files_(files) {}

  // Does nothing; present for the shell's asset interface.
  template <class App>
  void on_setup(App&) const {}

  // The decoded bytes of the asset stored under exactly `path`, or nothing
  // when there is no such entry or its bytes do not decode.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) const;

  // Every entry in table order, with its stored (compressed) bytes.
  std::span<const AssetEntry> entries() const { return files_.entries; }

  // Content-policy hashes of an HTML page; none are configured.
  std::vector<std::string> policy_hashes(std::string_view html_path) const;

 private:
  AssetFiles files_;
};

// The hash the generator and the lookup share (FNV-1a, seeded).
std::uint32_t asset_path_hash(std::string_view path, std::uint32_t seed);

}  // namespace pelro
