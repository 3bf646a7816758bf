// The release manifest reader: the body an update server (or anyone between
// it and us) sends. Input: the response body. Whatever is read must give a
// platform entry or a clean error for this build's platform keys.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto document = pelro::parse_json_document(body);
  if (!document) return 0;
  const auto manifest = pelro::read_release_manifest(*document);
  if (!manifest) return 0;
  for (const std::string_view bundle : {"nsis", "msi", "unknown"}) {
    const auto entry = pelro::select_platform_entry(*manifest, pelro::platform_keys("windows", "x86_64", bundle));
    if (entry) (void)entry->url.href();
  }
  (void)manifest->version.to_string();
  return 0;
}
