// Host parsing and serialisation: IPv4, IPv6, domains (IDNA through ICU's
// UTS #46) and opaque hosts. The allow-list compares these results byte for
// byte, so every branch here decides what a host "is".
#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.h"
#include "base/url_internal.h"

namespace pelro::url_detail {
namespace {

// Code points that may not appear in any host, opaque or not.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Additionally forbidden in domains: every C0 control, '%' and DEL.
constexpr auto kForbiddenInDomain = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = is_forbidden_host_code_point(static_cast<unsigned char>(c)) || c <= 0x1F || c == '%' || c == 0x7F;
  return table;
}();
constexpr bool is_forbidden_domain_code_point(unsigned char c) { return kForbiddenInDomain[c]; }

// What the ASCII fast path of domain to ASCII makes of each byte: its lower
// case, kRefused for a forbidden domain code point, kNotAscii above 0x7F.
constexpr unsigned char kRefused = 0, kNotAscii = 0x80;
constexpr auto kDomainByte = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    table[c] = c >= 0x80 ? kNotAscii : is_forbidden_domain_code_point(byte) ? kRefused : ascii_lower(byte);
  }
  return table;
}();

// The last label of a domain, ignoring one trailing dot ("a.b." -> "b").
std::string_view last_label(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  return dot == std::string_view::npos ? domain : domain.substr(dot + 1);
}

// The one UTS #46 processor, with the URL Standard's options: nontransitional,
// CheckBidi, CheckJoiners, no STD3 rules. CheckHyphens and VerifyDnsLength are
// off, which ICU has no switch for; their errors are masked in icu_to_ascii.
// ICU documents the object as immutable and thread-safe once opened.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

constexpr std::uint32_t kIgnoredIdnaErrors =
    // CheckHyphens = false
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    // VerifyDnsLength = false
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// With CheckHyphens off, UTS #46 still refuses a label that begins with "xn--"
// once decoded ("xn--xn--…"). ICU folds that into its hyphen error, which we
// mask, so look at the decoded labels of the ASCII result ourselves.
bool has_nested_ace_label(const UIDNA* idna, std::u16string_view ascii) {
  std::size_t start = 0;
  while (start <= ascii.size()) {
    std::size_t end = ascii.find(u'.', start);
    if (end == std::u16string_view::npos) end = ascii.size();
    const std::u16string_view label = ascii.substr(start, end - start);
    if (label.size() > 4 && label.starts_with(u"xn--")) {
      std::u16string decoded(label.size() + 16, u'\0');
      int32_t length = 0;
      for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        length = uidna_labelToUnicode(idna, label.data(), static_cast<int32_t>(label.size()), decoded.data(),
                                      static_cast<int32_t>(decoded.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
          decoded.assign(static_cast<std::size_t>(length), u'\0');
          continue;
        }
        if (U_FAILURE(status)) return true;  // cannot tell: refuse rather than guess
        break;
      }
      const std::u16string_view text(decoded.data(), std::min(decoded.size(), static_cast<std::size_t>(length)));
      if (text.size() >= 4 && (text[0] | 0x20) == u'x' && (text[1] | 0x20) == u'n' && text[2] == u'-' && text[3] == u'-')
        return true;
    }
    start = end + 1;
  }
  return false;
}

// One UTS #46 ToASCII run: the result, and the errors that count (those the
// URL Standard's options ignore are masked). Nullopt when ICU itself fails.
struct Uts46Result {
  std::u16string text;
  std::uint32_t errors = 0;
};

std::optional<Uts46Result> uts46_to_ascii(const UIDNA* idna, std::u16string_view source) {
  std::u16string dest(std::max<std::size_t>(source.size() * 2, 64), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII(idna, source.data(), static_cast<int32_t>(source.size()), dest.data(),
                                             static_cast<int32_t>(dest.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      dest.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    dest.resize(static_cast<std::size_t>(length));
    std::uint32_t errors = info.errors & ~kIgnoredIdnaErrors;
    if ((info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_nested_ace_label(idna, dest)) errors |= UIDNA_ERROR_HYPHEN_3_4;
    return Uts46Result{std::move(dest), errors};
  }
  return std::nullopt;
}

// The result as ASCII text; nullopt if anything in it is not ASCII (without
// errors it never is).
std::optional<std::string> ascii_text(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Whether `label` (mapped: lower case) is ASCII, begins with "xn--" and is not
// a valid ACE label: its Punycode does not decode, decodes to nothing or to
// ASCII only, or to a label that is not in its mapped, normalised form.
bool is_invalid_ace_label(const UIDNA* idna, std::u16string_view label) {
  if (label.size() < 4 || label.substr(0, 4) != u"xn--") return false;
  for (const char16_t c : label)
    if (c > 0x7F) return false;
  std::u16string out(label.size() * 4 + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  uidna_labelToUnicode(idna, label.data(), static_cast<int32_t>(label.size()), out.data(),
                       static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return false;
  return (info.errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL)) != 0;
}

// After a ToASCII run with errors: each label that is an invalid ACE label
// (as ICU left it, without the U+FFFD it may append to a refused label) is
// kept as written. A stand-in ASCII label takes its place for a second run, so that
// the rest of the domain is still checked as a whole (the Bidi rule sees an
// ASCII label beginning with a letter; only its last character matters, so
// the stand-in ends like the label: a letter or digit, or not). Any error
// left fails the domain.
std::optional<std::string> keep_invalid_ace_labels(const UIDNA* idna, const Uts46Result& first) {
  std::vector<std::u16string> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = first.text.find(u'.', start);
    labels.emplace_back(first.text.substr(start, dot == std::u16string::npos ? std::u16string::npos : dot - start));
    if (dot == std::u16string::npos) break;
    start = dot + 1;
  }
  std::vector<std::pair<std::size_t, std::u16string>> kept;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::u16string& label = labels[i];
    const bool marked = !label.empty() && label.back() == u'\uFFFD';
    const std::u16string written = marked ? label.substr(0, label.size() - 1) : label;
    if (!is_invalid_ace_label(idna, written)) continue;
    const char16_t last = written.back();
    const bool alnum = (last >= u'a' && last <= u'z') || (last >= u'0' && last <= u'9');
    kept.emplace_back(i, written);
    label = alnum ? u"a" : u"a-";
  }
  if (kept.empty()) return std::nullopt;
  std::u16string again;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i != 0) again += u'.';
    again += labels[i];
  }
  auto second = uts46_to_ascii(idna, again);
  if (!second || second->errors != 0) return std::nullopt;
  // The second run keeps the labels where they were; put the kept ones back.
  std::vector<std::u16string> result;
  for (std::size_t start = 0;;) {
    const std::size_t dot = second->text.find(u'.', start);
    result.emplace_back(second->text.substr(start, dot == std::u16string::npos ? std::u16string::npos : dot - start));
    if (dot == std::u16string::npos) break;
    start = dot + 1;
  }
  if (result.size() != labels.size()) return std::nullopt;
  for (auto& [index, label] : kept) result[index] = std::move(label);
  std::u16string joined;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i != 0) joined += u'.';
    joined += result[i];
  }
  return ascii_text(joined);
}

// UTS #46 ToASCII through ICU. `domain` is UTF-8 (ill-formed bytes become U+FFFD).
std::optional<std::string> icu_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;

  std::u16string source;
  source.reserve(domain.size());
  decode_utf8(domain, [&source](char32_t cp) {
    // Current UTS #46 maps U+1E9E LATIN CAPITAL LETTER SHARP S to U+00DF, which
    // nontransitional processing keeps; ICU 72's older table maps it to "ss".
    if (cp == 0x1E9E) cp = 0xDF;
    if (cp < 0x10000) {
      source.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      source.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      source.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  });
  if (source.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;

  auto first = uts46_to_ascii(idna, source);
  if (!first) return std::nullopt;
  if (first->errors != 0) {
    // An ASCII label that is not a valid ACE label is kept as written
    // (UTS #46 IgnoreInvalidPunycode, as the URL Standard sets it): run again
    // with a stand-in for each such label, then put the labels back.
    auto kept = keep_invalid_ace_labels(idna, *first);
    if (!kept) return std::nullopt;
    return kept;
  }
  return ascii_text(first->text);
}
}  // namespace

// ---- IPv4 ------------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;  // "0x" alone counts as zero

  // Anything above 2^32 fails later whatever its size; clamp so long inputs cannot overflow.
  constexpr std::uint64_t kTooLarge = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, kTooLarge);
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  const std::string_view last = last_label(domain);
  // Every number ends in a hex digit or in the "x" of a bare "0x"; most
  // domains are ruled out here.
  if (last.empty() || !(is_ascii_hex_digit(static_cast<unsigned char>(last.back())) || (last.back() | 0x20) == 'x'))
    return false;
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
    return true;
  // Hex and octal forms ("0x1f", "017", "0x") end in a number too.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // One trailing dot is allowed ("1.2.3.4."), but not as the whole input.
  if (input.size() > 1 && input.ends_with('.')) input.remove_suffix(1);

  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    if (count == 4) return std::nullopt;  // more than four parts
    const std::size_t dot = input.find('.', start);
    const auto n = parse_ipv4_number(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part but the last is one byte; the last fills the remaining bytes.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;

  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;  // -1: no "::" seen
  std::size_t pointer = 0;
  const auto at = [&input](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  // A leading "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }

  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    // "::" in the middle: remember where the zeros go.
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    // Up to four hex digits.
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(pointer)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(pointer))));
      ++pointer;
      ++length;
    }
    // An embedded IPv4 address fills the last two pieces.
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        if (at(pointer) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(pointer)))) return std::nullopt;
        while (at(pointer) != -1 && is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;  // no leading zeros
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return std::nullopt;  // a trailing single ':'
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }

  // Move the pieces after "::" to the end; the gap stays zero.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of at least two zero pieces is written as "::".
  int compress = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    // Lower-case hex without leading zeros.
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (address[i] >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

// ---- Domains ---------------------------------------------------------------

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Domain to ASCII into `out`; false on failure.
bool domain_to_ascii_into(std::string_view domain, std::string& out) {
  // For ASCII without Punycode ("xn--") labels, UTS #46 with these options is
  // exactly ASCII lower-casing: do that, checking for forbidden code points on
  // the way. UTS #46 never removes or maps an ASCII character other than by
  // lower-casing it, so a forbidden one fails on either path.
  out.resize(domain.size());
  bool lower_casing_suffices = true;
  std::size_t label_start = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const unsigned char mapped = kDomainByte[static_cast<unsigned char>(domain[i])];
    if (mapped == kRefused) return false;
    if (mapped == kNotAscii) {
      lower_casing_suffices = false;
      break;
    }
    out[i] = static_cast<char>(mapped);
    if (mapped == '.') {
      label_start = i + 1;
    } else if (mapped == '-' && i == label_start + 3 && out[i - 1] == '-' && out[i - 2] == 'n' && out[i - 3] == 'x') {
      lower_casing_suffices = false;  // an "xn--" label
      break;
    }
  }
  if (!lower_casing_suffices) {
    auto converted = icu_to_ascii(domain);
    if (!converted) return false;
    out = std::move(*converted);
    for (char c : out)
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
  }
  return !out.empty();
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  if (!domain_to_ascii_into(domain, out)) return std::nullopt;
  return out;
}

bool parse_host_into(std::string_view input, bool is_opaque, std::string& out) {
  // "[...]" is an IPv6 address, for every scheme.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return false;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about "[" + std::string.
    out.assign(1, '[');
    out += serialize_ipv6(*address);
    out += ']';
    return true;
  }
  if (is_opaque) {
    // The opaque-host parser: refuse forbidden host code points, then encode
    // everything outside printable ASCII.
    for (char ch : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) return false;
    out.clear();
    append_encoded(out, input, kC0ControlSet);
    return true;
  }

  // Special schemes: decode escapes, map to ASCII, then IPv4 when the result
  // ends in a number ("1.2.3.4", "0x7f.1", "example.0x1" — the last one fails).
  std::string decoded;
  if (std::find(input.begin(), input.end(), '%') != input.end()) {
    decoded = percent_decode(input);
    input = decoded;
  }
  if (!domain_to_ascii_into(input, out)) return false;
  if (ends_in_a_number(out)) {
    const auto address = parse_ipv4(out);
    if (!address) return false;
    out = serialize_ipv4(*address);
  }
  return true;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  std::string out;
  if (!parse_host_into(input, is_opaque, out)) return std::nullopt;
  return out;
}

}  // namespace pelro::url_detail
