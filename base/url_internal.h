// Character classes, percent-encode sets and UTF-8 helpers shared by the URL
// parser's translation units. Internal: not part of the public header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelro::url_detail {

// ---- ASCII classes -------------------------------------------------------

constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alphanumeric(unsigned char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
constexpr int hex_value(unsigned char c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// ---- Percent-encode sets, as one table of bit flags ----------------------
// Every set contains the ones before it, except special-query, which is the
// query set plus "'" and is not contained in the path set.

enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1 << 0,    // C0 controls and every byte above '~'
  kFragmentSet = 1 << 1,     // C0 + space " < > `
  kQuerySet = 1 << 2,        // C0 + space " # < >
  kSpecialQuerySet = 1 << 3, // query + '
  kPathSet = 1 << 4,         // query + ? ^ ` { }
  kUserinfoSet = 1 << 5,     // path + / : ; = @ [ \ ] |
};

namespace encode_table_detail {
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= sets;
  };
  constexpr std::uint8_t all = kC0ControlSet | kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet;
  for (int c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7E) t[c] = all;
  add(" \"<>", kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet);
  add("`", kFragmentSet | kPathSet | kUserinfoSet);
  add("#", kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet);
  add("'", kSpecialQuerySet);
  add("?^{}", kPathSet | kUserinfoSet);
  add("/:;=@[\\]|", kUserinfoSet);
  return t;
}
}  // namespace encode_table_detail

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = encode_table_detail::make_table();

constexpr bool in_encode_set(unsigned char c, EncodeSet set) { return (kEncodeTable[c] & set) != 0; }

// Appends one byte, percent-encoded when it is in `set`. The input is valid
// UTF-8 by the time it gets here, so encoding byte by byte is the same as
// UTF-8 percent-encoding each code point.
inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escaped, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends a run of bytes, copying stretches that need no encoding in one go.
inline void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (!in_encode_set(c, set)) continue;
    out.append(bytes.data() + start, i - start);
    append_encoded(out, c, set);
    start = i + 1;
  }
  out.append(bytes.data() + start, bytes.size() - start);
}

// ---- Hosts -----------------------------------------------------------------

// The host parser, writing the serialised host into `out`; false on failure
// (`out` is then unspecified).
bool parse_host_into(std::string_view input, bool is_opaque, std::string& out);

// ---- UTF-8 ---------------------------------------------------------------
// (validation and replacement: base/utf8.h)

// Decodes UTF-8 as the Encoding Standard's decoder does (each maximal
// ill-formed subsequence becomes one U+FFFD) and calls `sink(code_point)`.
template <typename Sink>
void decode_utf8(std::string_view bytes, Sink&& sink);

template <typename Sink>
void decode_utf8(std::string_view bytes, Sink&& sink) {
  char32_t code_point = 0;
  int needed = 0, seen = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte < 0x80) {
        sink(static_cast<char32_t>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;  // no surrogates
        needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        needed = 3;
        code_point = byte & 0x7;
      } else {
        sink(char32_t{0xFFFD});
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence ends before this byte, which is read again as a lead.
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      sink(char32_t{0xFFFD});
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      sink(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) sink(char32_t{0xFFFD});
}

}  // namespace pelro::url_detail
