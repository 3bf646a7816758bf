// The embedded web assets: request path -> brotli-compressed bytes, generated
// at build time from ui/ (pelro_embed_assets in cmake/Embed.cmake).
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

class AssetTable {
 public:
  AssetTable() = default;
  // Entries in the order the build named them; each path stands once.
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // Does nothing; present for the shell's asset interface.
  template <class App>
  void on_setup(App&) const {}

  // The decoded bytes of the asset stored under exactly `path`, or nothing
  // when there is no such entry or its bytes do not decode.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) const;

  // Every entry in table order, with its stored (compressed) bytes.
  std::span<const AssetEntry> entries() const { return entries_; }

  // Content-policy hashes of an HTML page; none are configured.
  std::vector<std::string> policy_hashes(std::string_view html_path) const;

 private:
  std::span<const AssetEntry> entries_;
};

}  // namespace pelro
