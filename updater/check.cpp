/*
 * Reads and checks release manifests and runs the update check over the configured endpoints.
 * parse_json_document parses a body once, while a DuplicateKeyFinder callback records every
 * repeated key by its path. read_release_manifest then reads the value and refuses repeats of the
 * keys it reads, because the parsed value keeps only the last of them. check_for_update fills in
 * each endpoint's template, fetches with an https-only redirect rule and a body bound, and takes
 * the first manifest that reads. It then compares versions and picks the download through
 * platform_keys and select_platform_entry, returning a PendingUpdate that also carries the
 * updater's settings.
 */
#include "updater/check.h"

#include <functional>
#include <set>

#include "updater/http.h"
#include "updater/json_text.h"

namespace pelro {

namespace {

UpdateError json_error(std::string text) { return {UpdateError::Kind::Json, std::move(text)}; }

// Keeps the shared wrong-type wording but files it under the Json error kind.
UpdateError wrong_type(std::string_view key, const nlohmann::json& v, std::string_view expected) {
  return json_error(json_wrong_type_text(key, v, expected));
}

// Follows a parse as it goes and records the keys each object holds more
// than once, with the path to it, so that the text is parsed only once.
class DuplicateKeyFinder {
 public:
  // Each entry holds the labels from the root down to the object, then the repeated key; e.g.
  // {"platforms":{"a":{},"a":{}}} yields ["platforms","a"].
  std::vector<std::vector<std::string>> duplicates;

  // The parser's callback: keeps every value, notes each event.
  bool operator()(int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    // Starts call value() before pushing, so a container inside an array takes the next index in
    // its parent's frame. Returning true below keeps every value, so the finder only observes.
    switch (event) {
      case Event::object_start:
        value();
        frames_.push_back(Frame{true, {}, {}, 0});
        break;
      case Event::array_start:
        value();
        frames_.push_back(Frame{false, {}, {}, 0});
        break;
      // For a key event the parser passes the key itself as a JSON string.
      case Event::key: key(parsed.get_ref<const std::string&>()); break;
      case Event::object_end:
      // Pops the frame that the matching start pushed, keeping frames_ one per open container.
      case Event::array_end: frames_.pop_back(); break;
      case Event::value: value(); break;
    }
    return true;
  }

 private:
  // One open container. `keys` holds only this object's keys, so the same key in sibling objects
  // is not a repeat.
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string label;  // the current key, or the index of the current element
    std::size_t next_index;
  };

  // A failed insert means this object already had the key. The label is updated anyway, so a value
  // nested under a repeat gets a full path.
  void key(const std::string& k) {
    Frame& f = frames_.back();
    if (!f.keys.insert(k).second) {
      std::vector<std::string> path = path_to_top();
      path.push_back(k);
      duplicates.push_back(std::move(path));
    }
    f.label = k;
  }

  // A value starts: inside an array it is the next element.
  void value() {
    if (!frames_.empty() && !frames_.back().object) {
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about "[" + std::string.
      std::string& label = frames_.back().label;
      label.assign(1, '[');
      label += std::to_string(frames_.back().next_index++);
      label += ']';
    }
  }

  // Leaves out the last frame, whose label names a key inside the current object rather than the
  // way to it; an empty stack gives an empty path.
  std::vector<std::string> path_to_top() const {
    std::vector<std::string> path;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) path.push_back(frames_[i].label);
    return path;
  }

  std::vector<Frame> frames_;
};

// Needs an exact whole-path match, so {"platforms"} does not match a repeat found deeper under it;
// a one-element path names a root key.
bool is_duplicate(const JsonDocument& doc, const std::vector<std::string>& path) {
  for (const auto& d : doc.duplicate_keys) {
    if (d == path) return true;
  }
  return false;
}

// A key whose null value counts as absent.
const nlohmann::json* optional_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent or null gives nullopt, so callers can tell "not given" from "wrong type"; e.g. "notes": 5
// is a Json-kind error naming `notes`.
[[nodiscard]] std::expected<std::optional<std::string>, UpdateError> optional_string(const nlohmann::json& object,
                                                                                     const char* key) {
  const nlohmann::json* v = optional_member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return std::unexpected(wrong_type(key, *v, "a string"));
  return v->get<std::string>();
}

// A non-string is a Json-kind error, while a string that fails to parse is a Url-kind error
// quoting the text.
[[nodiscard]] UpdateResult<Url> read_url(const nlohmann::json& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(wrong_type(key, v, "a URL string"));
  const auto& text = v.get_ref<const std::string&>();
  auto url = parse_url(text);
  if (!url) return std::unexpected(UpdateError{UpdateError::Kind::Url, "invalid URL in `" + std::string(key) + "`: " + text});
  return std::move(*url);
}

// RFC 3339 date-time: full-date "T" full-time, with "T" and "Z" in either case.
[[nodiscard]] std::expected<void, std::string> check_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  // Reads exactly n digits and advances pos. The error names the first bad position, or reports
  // the end of input.
  auto digits = [&](std::size_t n, int& out) -> std::expected<void, std::string> {
    out = 0;
    for (std::size_t i = 0; i < n; ++i, ++pos) {
      if (pos >= s.size()) return std::unexpected(std::string("premature end of input"));
      if (s[pos] < '0' || s[pos] > '9') return std::unexpected("invalid character at position " + std::to_string(pos));
      out = out * 10 + (s[pos] - '0');
    }
    return {};
  };
  // Consumes one character, which must be one of `options`.
  auto literal = [&](std::string_view options) -> std::expected<void, std::string> {
    if (pos >= s.size()) return std::unexpected(std::string("premature end of input"));
    if (options.find(s[pos]) == std::string_view::npos) {
      return std::unexpected("invalid character at position " + std::to_string(pos));
    }
    ++pos;
    return {};
  };
  int year, month, day, hour, minute, second, off_hour, off_minute;
  std::expected<void, std::string> r;
  // Each failing step stores its error in r, and the || chain stops there, so r holds the first
  // failure.
  if (!(r = digits(4, year)) || !(r = literal("-")) || !(r = digits(2, month)) || !(r = literal("-")) ||
      !(r = digits(2, day)) || !(r = literal("Tt")) || !(r = digits(2, hour)) || !(r = literal(":")) ||
      !(r = digits(2, minute)) || !(r = literal(":")) || !(r = digits(2, second))) {
    return r;
  }
  // Ranges are checked only after the whole date and time have been read, so a bad character is
  // reported before a bad range.
  if (month < 1 || month > 12) return std::unexpected(std::string("month out of range"));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap, 1900 is not, so "1900-02-29" is out of range.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > max_day) return std::unexpected(std::string("day out of range"));
  // A second of 60 passes, which allows a leap second.
  if (hour > 23 || minute > 59 || second > 60) return std::unexpected(std::string("time out of range"));
  // A fraction may have any number of digits but needs at least one; in "00:00:00.Z" the error
  // names the position of the Z.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) {
      return std::unexpected(pos < s.size() ? "invalid character at position " + std::to_string(pos)
                                            : std::string("premature end of input"));
    }
  }
  // The zone is required, so "2024-01-01T00:00:00" fails with premature end.
  if (pos >= s.size()) return std::unexpected(std::string("premature end of input"));
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else {
    // A numeric offset such as "+05:30" or "-00:00"; the offset fields are range-checked only
    // after all of them are read.
    if (!(r = literal("+-")) || !(r = digits(2, off_hour)) || !(r = literal(":")) || !(r = digits(2, off_minute))) {
      return r;
    }
    if (off_hour > 23 || off_minute > 59) return std::unexpected(std::string("offset out of range"));
  }
  if (pos != s.size()) return std::unexpected("trailing input at position " + std::to_string(pos));
  return {};
}

// Repeats are looked up in the document's records, because the parsed map already holds only one
// entry per key.
[[nodiscard]] UpdateResult<std::map<std::string, ReleasePlatformEntry>> read_platforms(const JsonDocument& doc,
                                                                                       const nlohmann::json& v) {
  if (!v.is_object()) return std::unexpected(wrong_type("platforms", v, "a map of platform entries"));
  std::map<std::string, ReleasePlatformEntry> platforms;
  for (const auto& [key, entry] : v.items()) {
    if (is_duplicate(doc, {"platforms", key})) {
      return std::unexpected(json_error("duplicate key `" + key + "` in `platforms`"));
    }
    if (!entry.is_object()) return std::unexpected(wrong_type(key, entry, "a platform entry object"));
    // Both fields are checked for repeats and presence before the const lookups below. A null
    // value passes here and then fails its type check.
    for (const char* field : {"url", "signature"}) {
      if (is_duplicate(doc, {"platforms", key, field})) {
        return std::unexpected(
            json_error("duplicate field `" + std::string(field) + "` in platform entry `" + key + "`"));
      }
      if (!entry.contains(field)) {
        return std::unexpected(
            json_error("missing field `" + std::string(field) + "` in platform entry `" + key + "`"));
      }
    }
    auto url = read_url(entry["url"], "url");
    if (!url) return std::unexpected(url.error());
    const auto& signature = entry["signature"];
    if (!signature.is_string()) return std::unexpected(wrong_type("signature", signature, "a string"));
    // Fields other than url and signature are ignored; map keys are unique after the repeat
    // checks.
    platforms.emplace(key, ReleasePlatformEntry{std::move(*url), signature.get<std::string>()});
  }
  return platforms;
}

}  // namespace

std::expected<JsonDocument, std::string> parse_json_document(std::string_view text) {
  JsonDocument doc;
  // Passed through std::ref, so the parser writes into this finder and not into a copy of the
  // callback.
  DuplicateKeyFinder finder;
  try {
    // One pass: the value is built while the finder notes the repeated keys.
    doc.value = nlohmann::json::parse(text, std::ref(finder));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Repeat records are kept only after a successful parse; any nlohmann parse error returns its
  // message instead.
  doc.duplicate_keys = std::move(finder.duplicates);
  return doc;
}

UpdateResult<ReleaseManifest> read_release_manifest(const JsonDocument& doc) {
  const nlohmann::json& v = doc.value;
  if (!v.is_object()) {
    return std::unexpected(json_error("invalid type: " + json_type_name(v) + ", expected a release manifest object"));
  }
  ReleaseManifest m;

  // `name` is another name of `version`: both given is one key given twice.
  for (const char* key : {"version", "name", "notes", "pub_date", "platforms"}) {
    // A one-element path means the key was repeated in the root object.
    if (is_duplicate(doc, {key})) return std::unexpected(json_error("duplicate field `" + std::string(key) + "`"));
  }
  const bool has_version = v.contains("version");
  const bool has_name = v.contains("name");
  // E.g. {"version":"1.0.0","name":"1.0.0"} is refused even with equal values.
  if (has_version && has_name) return std::unexpected(json_error("duplicate field `version`"));
  if (!has_version && !has_name) return std::unexpected(json_error("missing field `version`"));
  const nlohmann::json& version = has_version ? v["version"] : v["name"];
  if (!version.is_string()) return std::unexpected(wrong_type(has_version ? "version" : "name", version, "a string"));
  // Leading "v" text is removed before parsing, so "v1.2.3" reads as 1.2.3; a parse failure is a
  // Semver-kind error.
  auto parsed = parse_semver(strip_leading_v(version.get_ref<const std::string&>()));
  if (!parsed) return std::unexpected(UpdateError{UpdateError::Kind::Semver, parsed.error()});
  m.version = std::move(*parsed);

  auto notes = optional_string(v, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto date = optional_string(v, "pub_date");
  if (!date) return std::unexpected(date.error());
  // pub_date is stored only when present, and then as the original text once it passes the RFC
  // 3339 check.
  if (*date) {
    if (auto ok = check_rfc3339(**date); !ok) {
      return std::unexpected(json_error("invalid value for `pub_date`: " + ok.error()));
    }
    m.pub_date = std::move(*date);
  }

  // A null `platforms` counts as absent and falls through to the flat form. When a map is given,
  // any root url and signature are not read.
  if (const nlohmann::json* platforms = optional_member(v, "platforms")) {
    auto read = read_platforms(doc, *platforms);
    if (!read) return std::unexpected(read.error());
    m.platforms = std::move(*read);
    return m;
  }

  // The flat form: one address and one signature.
  for (const char* key : {"url", "signature"}) {
    if (is_duplicate(doc, {key})) return std::unexpected(json_error("duplicate field `" + std::string(key) + "`"));
  }
  const nlohmann::json* url = optional_member(v, "url");
  // An absent or null url is refused here, before the signature is looked at.
  if (!url) return std::unexpected(json_error("the `url` field was not set on the updater response"));
  auto read_flat_url = read_url(*url, "url");
  if (!read_flat_url) return std::unexpected(read_flat_url.error());
  m.url = std::move(*read_flat_url);
  auto signature = optional_string(v, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected(json_error("the `signature` field was not set on the updater response"));
  m.signature = std::move(*signature);
  return m;
}

// E.g. ("linux","x86_64","deb") gives ["linux-x86_64-deb","linux-x86_64"]; any bundle type outside
// the list gives only the base key.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type) {
  const std::string base = std::string(target) + "-" + std::string(arch);
  std::vector<std::string> keys;
  for (std::string_view installer : {"deb", "rpm", "appimage", "msi", "nsis"}) {
    if (bundle_type == installer) keys.push_back(base + "-" + std::string(installer));
  }
  keys.push_back(base);
  return keys;
}

// Keys are tried in order. With the flat form the first key matches whatever it is, and with
// neither form no key matches.
UpdateResult<ReleasePlatformEntry> select_platform_entry(const ReleaseManifest& manifest,
                                                         const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (manifest.platforms) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
    } else if (manifest.url && manifest.signature) {
      return ReleasePlatformEntry{*manifest.url, *manifest.signature};
    }
  }
  // The error lists the keys tried, e.g. ["linux-x86_64-deb", "linux-x86_64"]; an empty key list
  // gives "[]".
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return std::unexpected(UpdateError{
      UpdateError::Kind::FallbackPlatformsNotFound,
      "None of the fallback platforms `" + list + "` were found in the response `platforms` object"});
}

// E.g. "1.0.0+build" becomes "1.0.0%2Bbuild" and byte 0xC3 becomes "%C3"; a space (0x20) is kept.
std::string encode_template_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == '+' || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Only the version is percent-encoded; target, arch and bundle type go in as they are. An unset
// target is filled in as "windows".
UpdateResult<Url> build_endpoint_url(const Url& endpoint, const Updater& updater) {
  const std::string version = encode_template_value(updater.current_version.to_string());
  const std::string target = updater.target.value_or("windows");
  const std::string bundle_type(detect_bundle_type());
  const std::pair<std::string_view, std::string_view> replacements[] = {
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", target},
      {"%7B%7Barch%7D%7D", updater.arch},
      {"%7B%7Bbundle_type%7D%7D", bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", target},
      {"{{arch}}", updater.arch},
      {"{{bundle_type}}", bundle_type},
  };
  std::string text = endpoint.href();
  for (const auto& [pattern, value] : replacements) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(pattern, from)) != std::string::npos; from = at + pattern.size()) {
      out.append(text, from, at - from);
      out += value;
    }
    out.append(text, from);
    text = std::move(out);
  }
  auto url = parse_url(text);
  // The filled text is parsed again, and a failure is a Url-kind error that stops the whole check.
  if (!url) return std::unexpected(UpdateError{UpdateError::Kind::Url, "invalid URL: " + text});
  return std::move(*url);
}

UpdateResult<std::optional<PendingUpdate>> check_for_update(const Updater& updater) {
  HttpHeaders headers(updater.headers.begin(), updater.headers.end());
  // Adds an Accept header only when the caller has not set one.
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");
  const std::string target = updater.target.value_or("windows");

  HttpClientOptions options = update_client_options(updater);
  // The endpoints must be https; a redirect must not take the manifest off it.
  options.https_redirects_only = !updater.settings.dangerous_insecure_transport_protocol;
  // A manifest is a few hundred bytes; a body past the bound is refused as
  // it arrives, before it costs memory, like any other failed endpoint.
  options.max_body_bytes = kMaxManifestBytes;

  std::optional<UpdateError> remembered;
  std::optional<ReleaseManifest> manifest;
  nlohmann::json raw_json;
  // Endpoints are tried in order. A URL or client failure below ends the whole check instead of
  // moving to the next endpoint.
  for (const Url& endpoint : updater.endpoints) {
    auto url = build_endpoint_url(endpoint, updater);
    if (!url) return std::unexpected(url.error());
    auto client = HttpClient::create(options);
    if (!client) return std::unexpected(UpdateError{UpdateError::Kind::Http, client.error()});

    HttpResponseHandler handler;
    // Only a successful answer with content has a body worth reading.
    handler.on_head = [](const HttpResponseHead& head) {
      return head.status >= 200 && head.status <= 299 && head.status != 204;
    };
    auto response = client->get(*url, headers, handler);
    // Request failures and too-large bodies are remembered and the next endpoint is tried; an
    // error in any other phase ends the check.
    if (!response) {
      if (response.error().phase == HttpError::Phase::Request ||
          response.error().phase == HttpError::Phase::TooLarge) {
        remembered = UpdateError{UpdateError::Kind::Http, response.error().message};
        continue;
      }
      return std::unexpected(UpdateError{UpdateError::Kind::Http, response.error().message});
    }
    const long status = response->head.status;
    // A non-2xx status moves to the next endpoint and leaves any remembered error as it was.
    if (status < 200 || status > 299) continue;
    // 204 means no update at once, and later endpoints are not asked.
    if (status == 204) return std::nullopt;

    const auto& body = response->body;
    auto document = parse_json_document(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    // A body that is not JSON ends the check, unlike a manifest that fails to read.
    if (!document) {
      return std::unexpected(UpdateError{UpdateError::Kind::Http, "error decoding response body: " + document.error()});
    }
    auto read = read_release_manifest(*document);
    if (!read) {
      remembered = read.error();
      continue;
    }
    // Success clears earlier failures so that they cannot hide this manifest.
    remembered.reset();
    manifest = std::move(*read);
    raw_json = std::move(document->value);
    break;
  }
  // A remembered error wins over "not found"; with no endpoints, or with only non-2xx answers, the
  // result is ReleaseNotFound.
  if (remembered) return std::unexpected(*remembered);
  if (!manifest) {
    return std::unexpected(
        UpdateError{UpdateError::Kind::ReleaseNotFound, "Could not fetch a valid release JSON from the remote"});
  }

  // Compare before looking for this platform's entry, so that a release
  // that is not newer never fails for a missing entry.
  bool update;
  // A custom comparator is called as (current, remote) and returns true for an update. With
  // downgrades allowed any different version counts, so current 2.0.0 and remote 1.5.0 is an
  // update.
  if (updater.version_comparator) {
    update = updater.version_comparator(updater.current_version, manifest->version);
  } else if (updater.settings.allow_downgrades) {
    update = compare_update_order(manifest->version, updater.current_version) != 0;
  } else {
    update = is_newer_version(manifest->version, updater.current_version);
  }
  if (!update) return std::nullopt;

  UpdateResult<ReleasePlatformEntry> entry;
  // An explicit target is the only key tried, with no fallbacks, and a miss is reported as
  // PlatformNotFound naming it.
  if (updater.target) {
    std::vector<std::string> keys{*updater.target};
    entry = select_platform_entry(*manifest, keys);
    if (!entry) {
      return std::unexpected(UpdateError{
          UpdateError::Kind::PlatformNotFound,
          "the platform `" + *updater.target + "` was not found in the response `platforms` object"});
    }
  } else {
    entry = select_platform_entry(*manifest, platform_keys(target, updater.arch, detect_bundle_type()));
    if (!entry) return std::unexpected(entry.error());
  }

  // Pairs the chosen release with copies of the updater's request settings, hooks and relaunch
  // data; raw_json is the whole manifest as parsed.
  PendingUpdate pending;
  pending.version = manifest->version.to_string();
  pending.current_version = updater.current_version.to_string();
  pending.date = manifest->pub_date;
  pending.notes = manifest->notes;
  pending.download_url = std::move(entry->url);
  pending.signature = std::move(entry->signature);
  pending.target = target;
  pending.raw_json = std::move(raw_json);
  pending.settings = updater.settings;
  pending.headers = updater.headers;
  pending.timeout_seconds = updater.timeout_seconds;
  pending.proxy = updater.proxy;
  pending.no_proxy = updater.no_proxy;
  pending.app_name = updater.app_name;
  pending.current_args = updater.current_args;
  pending.pre_exit_hook = updater.pre_exit_hook;
  pending.relaunch = updater.relaunch;
  return pending;
}

}  // namespace pelro
