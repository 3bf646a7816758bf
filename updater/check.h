// The update check: ask the update server's endpoints for the release
// manifest, read it, and decide whether its release is an update for this
// executable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bundle_type.h"
#include "base/semver.h"
#include "base/url.h"
#include "updater/update.h"

namespace pelro {

// The most a release manifest may be: far above any real one (a few hundred
// bytes of JSON), far below what would cost memory. A longer body fails that
// endpoint, and the next one is tried.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;

// One download of a release: its address and the base64 text of its
// minisign signature file.
struct ReleasePlatformEntry {
  Url url;
  std::string signature;
};

// The manifest an endpoint answers with, as read.
struct ReleaseManifest {
  SemVer version;  // leading "v" characters removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text, checked, kept as received
  // Per-platform downloads; when present the flat form is not read.
  std::optional<std::map<std::string, ReleasePlatformEntry>> platforms;
  // The flat form: one download for every platform.
  std::optional<Url> url;
  std::optional<std::string> signature;
};

// A JSON text as parsed, with every key that an object held more than once.
// The JSON value keeps the last of them; the manifest reading refuses the
// duplicates of the keys it reads.
struct JsonDocument {
  nlohmann::json value;
  // Each entry: the keys leading from the root to the object ("[i]" for an
  // array element), then the repeated key.
  std::vector<std::vector<std::string>> duplicate_keys;
};

// Parses a JSON text; the error is the JSON parser's message.
[[nodiscard]] std::expected<JsonDocument, std::string> parse_json_document(std::string_view text);

// Converts a manifest document. The errors are the JSON reader's
// (`UpdateError::Kind::Json`), the URL parser's and the version parser's.
[[nodiscard]] UpdateResult<ReleaseManifest> read_release_manifest(const JsonDocument& document);

// The platform keys tried, in order, for a target, an architecture and a
// bundle type: "<target>-<arch>-<installer>" when the bundle type names an
// installer, then "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type);

// The entry of the first key that has one: from `platforms` when the
// manifest has them, else the flat `url` and `signature` for every key.
// `FallbackPlatformsNotFound` when no key has one.
[[nodiscard]] UpdateResult<ReleasePlatformEntry> select_platform_entry(const ReleaseManifest& manifest,
                                                                       const std::vector<std::string>& keys);

// Percent-encodes a version for the endpoint template: bytes below 0x20,
// "+", 0x7F and bytes from 0x80 up.
std::string encode_template_value(std::string_view text);

// The address to request for one endpoint: the template variables
// {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} (raw, or as
// the URL parser percent-encoded their braces) replaced by their values.
[[nodiscard]] UpdateResult<Url> build_endpoint_url(const Url& endpoint, const Updater& updater);

// Asks the endpoints in turn. No update (nullopt) when the first usable
// manifest names no newer release or an endpoint answers 204; otherwise the
// release chosen for this platform. A manifest body longer than
// kMaxManifestBytes is that endpoint's error (remembered like a failed
// request), and the next endpoint is tried.
[[nodiscard]] UpdateResult<std::optional<PendingUpdate>> check_for_update(const Updater& updater);

}  // namespace pelro
