// The basic URL parser (a state machine over the cleaned input) and the URL
// serialiser. Host parsing lives in url_host.cpp.
//
// The machine walks UTF-8 bytes rather than code points. Every decision it
// takes compares against ASCII, and every non-ASCII code point is
// percent-encoded (or handed to the host parser) whole, so walking bytes gives
// the same result once the input is known to be well-formed UTF-8.
#include "base/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/url_internal.h"
#include "base/utf8.h"

namespace pelro {

using namespace url_detail;

namespace {

// ---- Scheme facts ----------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2: return scheme == "ws";
    case 3: return scheme == "wss" || scheme == "ftp";
    case 4: return scheme == "http" || scheme == "file";
    case 5: return scheme == "https";
    default: return false;
  }
}

constexpr bool is_scheme_char(unsigned char c) { return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.'; }

// ---- Bytes that end a run --------------------------------------------------
// Each state that collects bytes stops at a few delimiters; one table of bit
// flags answers "does this byte stop state X" with a single lookup.

enum StopSet : std::uint16_t {
  kStopScheme = 1 << 0,          // anything but a scheme character
  kStopAuthority = 1 << 1,       // @ / ? #
  kStopAuthoritySpecial = 1 << 2,  // and '\'
  kStopHost = 1 << 3,            // : [ ] / ? #
  kStopHostSpecial = 1 << 4,     // and '\'
  kStopSegment = 1 << 5,         // / ? #
  kStopSegmentSpecial = 1 << 6,  // and '\'
  kStopOpaquePath = 1 << 7,      // ? # space
  kStopQuery = 1 << 8,           // #
};

constexpr std::array<std::uint16_t, 256> kStopTable = [] {
  std::array<std::uint16_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    if (!is_scheme_char(static_cast<unsigned char>(c))) t[c] |= kStopScheme;
  auto add = [&t](std::string_view chars, std::uint16_t sets) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= sets;
  };
  add("/?#", kStopAuthority | kStopAuthoritySpecial | kStopHost | kStopHostSpecial | kStopSegment | kStopSegmentSpecial);
  add("\\", kStopAuthoritySpecial | kStopHostSpecial | kStopSegmentSpecial);
  add("@", kStopAuthority | kStopAuthoritySpecial);
  add(":[]", kStopHost | kStopHostSpecial);
  add("?# ", kStopOpaquePath);
  add("#", kStopQuery);
  return t;
}();

// ---- Path helpers ----------------------------------------------------------

bool is_single_dot_segment(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot_segment(std::string_view s) {
  auto is_dot = [](std::string_view part) { return is_single_dot_segment(part); };
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (is_dot(s.substr(0, 1)) && is_dot(s.substr(1))) || (is_dot(s.substr(0, 3)) && is_dot(s.substr(3)));
    case 6: return is_dot(s.substr(0, 3)) && is_dot(s.substr(3));
    default: return false;
  }
}

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// "C:" only.
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// A drive letter followed by the end or by one of / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  return s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The first segment of a serialised list path ("/seg/..." -> "seg").
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Removes the last segment, but keeps a lone drive letter of a file URL.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 3 && is_normalized_windows_drive_letter(first_segment(url.path)))
    return;
  const std::size_t last = url.path.rfind('/');
  if (last != std::string::npos) url.path.resize(last);
}

// ---- The state machine -----------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::optional<Url> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      if (!step(pointer_ < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]) : kEof))
        return std::nullopt;
      if (pointer_ >= size) break;
    }
    return std::move(url_);
  }

 private:
  // The input after the current code point.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view{};
  }
  // The input from the current code point on.
  std::string_view rest() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? input_.substr(here) : std::string_view{};
  }

  // The states that collect a buffer (scheme, authority, host, port, file
  // host, path segment) only ever collect a contiguous stretch of the input,
  // so the buffer is kept as the input from buffer_start_ up to the current
  // byte rather than copied. Entering such a state, or emptying the buffer,
  // starts it at the next byte the machine will look at.
  std::string_view buffer() const {
    return input_.substr(buffer_start_, static_cast<std::size_t>(pointer_) - buffer_start_);
  }
  void clear_buffer() { buffer_start_ = static_cast<std::size_t>(pointer_ + 1); }
  void enter(State state) {
    state_ = state;
    clear_buffer();
  }

  // Moves the pointer over the following bytes up to (not including) the first
  // in `stop`, so the machine carries on with that byte. The skipped bytes are
  // the ones the current state would have taken one by one.
  void skip_run(StopSet stop) {
    auto end = static_cast<std::size_t>(pointer_ + 1);
    while (end < input_.size() && (kStopTable[static_cast<unsigned char>(input_[end])] & stop) == 0) ++end;
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  // The current byte and the run after it, as skip_run takes it.
  std::string_view take_run(StopSet stop) {
    const auto start = static_cast<std::size_t>(pointer_);
    skip_run(stop);
    return input_.substr(start, static_cast<std::size_t>(pointer_) + 1 - start);
  }

  // c is '/', or '\' in a special URL: both end a path segment there.
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  // c ends the authority: EOF, '/', '?', '#', or '\' in a special URL.
  bool ends_authority(int c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }

  void set_scheme(std::string_view scheme) {
    url_.scheme = scheme;
    scheme_changed();
  }
  void scheme_changed() {
    special_ = is_special_scheme(url_.scheme);
    file_ = url_.scheme == "file";
  }

  bool step(int c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start_state(c);
      case State::Scheme: return scheme_state(c);
      case State::NoScheme: return no_scheme_state(c);
      case State::SpecialRelativeOrAuthority: return special_relative_or_authority_state(c);
      case State::PathOrAuthority: return path_or_authority_state(c);
      case State::Relative: return relative_state(c);
      case State::RelativeSlash: return relative_slash_state(c);
      case State::SpecialAuthoritySlashes: return special_authority_slashes_state(c);
      case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state(c);
      case State::Authority: return authority_state(c);
      case State::Host: return host_state(c);
      case State::Port: return port_state(c);
      case State::File: return file_state(c);
      case State::FileSlash: return file_slash_state(c);
      case State::FileHost: return file_host_state(c);
      case State::PathStart: return path_start_state(c);
      case State::Path: return path_state(c);
      case State::OpaquePath: return opaque_path_state(c);
      case State::Query: return query_state(c);
      case State::Fragment: return fragment_state(c);
    }
    return false;
  }

  bool scheme_start_state(int c) {
    if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
      buffer_start_ = static_cast<std::size_t>(pointer_);  // the buffer starts with c
      state_ = State::Scheme;
      // The scheme state would take every following scheme character.
      skip_run(kStopScheme);
    } else {
      state_ = State::NoScheme;
      --pointer_;
    }
    return true;
  }

  bool scheme_state(int c) {
    if (c != kEof && is_scheme_char(static_cast<unsigned char>(c))) return true;  // stays in the buffer
    if (c == ':') {
      url_.scheme.assign(buffer());
      for (char& ch : url_.scheme) ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
      scheme_changed();
      if (file_) {
        state_ = State::File;
      } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
        state_ = State::SpecialRelativeOrAuthority;
      } else if (special_) {
        state_ = State::SpecialAuthoritySlashes;
      } else if (remaining().starts_with('/')) {
        state_ = State::PathOrAuthority;
        ++pointer_;
      } else {
        url_.opaque_path = true;
        state_ = State::OpaquePath;
      }
      return true;
    }
    // Not a scheme after all: start over without one.
    state_ = State::NoScheme;
    pointer_ = -1;
    return true;
  }

  bool no_scheme_state(int c) {
    if (base_ == nullptr || (base_->opaque_path && c != '#')) return false;
    if (base_->opaque_path && c == '#') {
      set_scheme(base_->scheme);
      url_.path = base_->path;
      url_.opaque_path = true;
      url_.query = base_->query;
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (base_->scheme != "file") {
      state_ = State::Relative;
      --pointer_;
    } else {
      state_ = State::File;
      --pointer_;
    }
    return true;
  }

  bool special_relative_or_authority_state(int c) {
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::Relative;
      --pointer_;
    }
    return true;
  }

  bool path_or_authority_state(int c) {
    if (c == '/') {
      enter(State::Authority);
    } else {
      --pointer_;
      enter(State::Path);
    }
    return true;
  }

  bool relative_state(int c) {
    set_scheme(base_->scheme);
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return true;
    }
    // Everything up to the query comes from the base.
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      url_.query.reset();
      shorten_path(url_);
      --pointer_;
      enter(State::Path);
    }
    return true;
  }

  bool relative_slash_state(int c) {
    if (special_ && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      enter(State::Authority);
    } else {
      copy_authority_from_base();
      --pointer_;
      enter(State::Path);
    }
    return true;
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  bool special_authority_slashes_state(int c) {
    if (c == '/' && remaining().starts_with('/')) {
      ++pointer_;
    } else {
      --pointer_;
    }
    state_ = State::SpecialAuthorityIgnoreSlashes;
    return true;
  }

  bool special_authority_ignore_slashes_state(int c) {
    // Any number of slashes and backslashes may follow a special scheme.
    if (c != '/' && c != '\\') {
      --pointer_;
      enter(State::Authority);
    }
    return true;
  }

  bool authority_state(int c) {
    if (c == '@') {
      // Everything so far was user information; a later '@' makes an earlier
      // one part of it.
      if (at_sign_seen_) (password_token_seen_ ? url_.password : url_.username).append("%40");
      at_sign_seen_ = true;
      for (char ch : buffer()) {
        if (ch == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(ch),
                       kUserinfoSet);
      }
      clear_buffer();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer().empty()) return false;  // "user@" without a host
      // Re-read the buffer as the host.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer().size()) + 1;
      enter(State::Host);
    } else {
      skip_run(special_ ? kStopAuthoritySpecial : kStopAuthority);
    }
    return true;
  }

  bool host_state(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer().empty()) return false;
      if (!parse_buffer_as_host()) return false;
      enter(State::Port);
    } else if (ends_authority(c)) {
      if (special_ && buffer().empty()) return false;
      if (!parse_buffer_as_host()) return false;
      --pointer_;
      state_ = State::PathStart;
    } else if (c == '[' || c == ']') {
      inside_brackets_ = c == '[';
    } else {
      skip_run(special_ ? kStopHostSpecial : kStopHost);
    }
    return true;
  }

  bool parse_buffer_as_host() { return parse_host_into(buffer(), !special_, url_.host.emplace()); }

  bool port_state(int c) {
    if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) return true;  // stays in the buffer
    if (!ends_authority(c)) return false;  // a non-digit in the port
    if (!buffer().empty()) {
      // Leading zeros are fine; anything above 65535 is not.
      std::uint32_t port = 0;
      for (char digit : buffer()) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        if (port > 65535) return false;
      }
      if (default_port(url_.scheme) == port)
        url_.port.reset();
      else
        url_.port = static_cast<std::uint16_t>(port);
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }

  bool file_state(int c) {
    set_scheme("file");
    url_.host.emplace();
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
    } else if (base_ != nullptr && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c == '?') {
        url_.query.emplace();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (c != kEof) {
        url_.query.reset();
        // A drive letter replaces the base's path instead of joining it.
        if (!starts_with_windows_drive_letter(rest()))
          shorten_path(url_);
        else
          url_.path.clear();
        --pointer_;
        enter(State::Path);
      }
    } else {
      --pointer_;
      enter(State::Path);
    }
    return true;
  }

  bool file_slash_state(int c) {
    if (c == '/' || c == '\\') {
      enter(State::FileHost);
      return true;
    }
    if (base_ != nullptr && base_->scheme == "file") {
      url_.host = base_->host;
      // "/path" against a base on a drive keeps the drive.
      if (!starts_with_windows_drive_letter(rest()) &&
          is_normalized_windows_drive_letter(first_segment(base_->path))) {
        url_.path.push_back('/');
        url_.path.append(first_segment(base_->path));
      }
    }
    --pointer_;
    enter(State::Path);
    return true;
  }

  bool file_host_state(int c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) return true;  // stays in the buffer
    if (is_windows_drive_letter(buffer())) {
      // "file://C:/" names a drive, not a host: the buffer is kept and becomes
      // the first path segment.
      --pointer_;
      state_ = State::Path;
      return true;
    }
    if (buffer().empty()) {
      url_.host.emplace();
    } else {
      if (!parse_host_into(buffer(), false, url_.host.emplace())) return false;
      if (*url_.host == "localhost") url_.host->clear();
    }
    --pointer_;
    state_ = State::PathStart;
    return true;
  }

  bool path_start_state(int c) {
    if (special_) {
      if (c != '/' && c != '\\') --pointer_;
      enter(State::Path);
    } else if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      if (c != '/') --pointer_;
      enter(State::Path);
    }
    return true;
  }

  bool path_state(int c) {
    if (!(c == kEof || c == '?' || c == '#' || is_slash(c))) {
      skip_run(special_ ? kStopSegmentSpecial : kStopSegment);  // the whole segment is the buffer
      return true;
    }
    // A segment ends here: resolve "." and "..", or append it. Encoding never
    // touches '.', '%', letters, ':' or '|', so the tests on the raw bytes
    // give the same answers as on the encoded segment.
    const std::string_view segment = buffer();
    if (is_double_dot_segment(segment)) {
      shorten_path(url_);
      if (!is_slash(c)) url_.path.push_back('/');
    } else if (is_single_dot_segment(segment)) {
      if (!is_slash(c)) url_.path.push_back('/');
    } else if (file_ && url_.path.empty() && is_windows_drive_letter(segment)) {
      const char drive[3] = {'/', segment[0], ':'};  // "C|" is written "C:"
      url_.path.append(drive, 3);
    } else {
      url_.path.push_back('/');
      append_encoded(url_.path, segment, kPathSet);
    }
    clear_buffer();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    }
    return true;
  }

  bool opaque_path_state(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c == ' ') {
      // A space right before the query or fragment is encoded, so the path
      // never ends in a space that dropping the query would expose.
      const std::string_view next = remaining();
      if (next.starts_with('?') || next.starts_with('#'))
        url_.path.append("%20");
      else
        url_.path.push_back(' ');
    } else if (c != kEof) {
      append_encoded(url_.path, take_run(kStopOpaquePath), kC0ControlSet);
    }
    return true;
  }

  bool query_state(int c) {
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      append_encoded(*url_.query, take_run(kStopQuery), special_ ? kSpecialQuerySet : kQuerySet);
    }
    return true;
  }

  bool fragment_state(int c) {
    if (c != kEof) append_encoded(*url_.fragment, take_run(StopSet{0}), kFragmentSet);
    return true;
  }

  std::string_view input_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  bool file_ = false;
  State state_ = State::SchemeStart;
  std::size_t buffer_start_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
};

// Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  const auto is_tab_or_newline = [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; };
  if (std::none_of(input.begin(), input.end(), is_tab_or_newline)) return input;
  storage.reserve(input.size());
  for (char ch : input)
    if (!is_tab_or_newline(ch)) storage.push_back(ch);
  return storage;
}

void append_number(std::string& out, unsigned value) {
  char digits[10];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

}  // namespace

// ---- Public entry points ---------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  std::string sanitized;
  if (!is_valid_utf8(input)) {
    sanitized = to_valid_utf8(input);
    input = sanitized;
  }
  std::string cleaned;
  return Parser(clean_input(input, cleaned), base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> segments;
  if (opaque_path) return segments;
  const std::string_view p = path;
  for (std::size_t start = 0; start < p.size();) {
    const std::size_t end = p.find('/', start + 1);
    const std::size_t stop = end == std::string_view::npos ? p.size() : end;
    segments.push_back(p.substr(start + 1, stop - start - 1));
    start = stop;
  }
  return segments;
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) + path.size() +
              (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0) + 16);
  out.append(scheme);
  out.push_back(':');
  if (host) {
    out.append("//");
    if (has_credentials()) {
      out.append(username);
      if (!password.empty()) {
        out.push_back(':');
        out.append(password);
      }
      out.push_back('@');
    }
    out.append(*host);
    if (port) {
      out.push_back(':');
      append_number(out, *port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." the first empty segment would read back as a host.
    out.append("/.");
  }
  out.append(path);
  if (query) {
    out.push_back('?');
    out.append(*query);
  }
  if (fragment) {
    out.push_back('#');
    out.append(*fragment);
  }
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
  if (!host) return {};
  std::string out = *host;
  if (port) {
    out.push_back(':');
    append_number(out, *port);
  }
  return out;
}

std::string Url::hostname() const { return host.value_or(std::string{}); }

std::string Url::port_text() const {
  std::string out;
  if (port) append_number(out, *port);
  return out;
}

std::string Url::pathname() const { return path; }

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string{}; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string{}; }

}  // namespace pelro
