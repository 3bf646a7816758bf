/*
 * Parses and orders semantic versions. parse_semver runs a one-shot Parser over the text: first
 * the three core numbers, then identifiers after '-' for the pre-release and after '+' for build
 * metadata. The Parser stops at the first fault and returns a message that quotes the whole input.
 * compare_update_order ranks parsed versions field by field; is_newer_version is a thin test on
 * it. to_string writes a version back out, joining each identifier list with '.'.
 */
#include "base/semver.h"

#include <algorithm>
#include <limits>

namespace pelro {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Reads the input left to right; every failure becomes one message that
// quotes the whole input.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The core must parse completely before '-' or '+' is looked at, and any byte left over is an
  // error. For "1.2.3x" the patch takes "3" and pos_ stops at 'x', so the message is "unexpected
  // character 'x' at position 5".
  std::expected<SemVer, std::string> run() {
    SemVer v;
    if (!number("major", v.major) || !expect('.', "after the major version") ||
        !number("minor", v.minor) || !expect('.', "after the minor version") ||
        !number("patch", v.patch)) {
      return std::unexpected(error_);
    }
    if (peek('-')) {
      ++pos_;
      if (!identifiers("pre-release", /*numeric_rule=*/true, v.pre)) return std::unexpected(error_);
    }
    if (peek('+')) {
      ++pos_;
      if (!identifiers("build metadata", /*numeric_rule=*/false, v.build)) {
        return std::unexpected(error_);
      }
    }
    if (pos_ != text_.size()) {
      fail(std::string("unexpected character ") + describe(text_[pos_]) + " at position " +
           std::to_string(pos_));
      return std::unexpected(error_);
    }
    return v;
  }

 private:
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  static std::string describe(char c) {
    // Control and non-ASCII bytes are shown as hex so the message stays printable; for example,
    // byte 195 becomes "byte 0xC3".
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto u = static_cast<unsigned char>(c);
      return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0xf];
    }
    return std::string("'") + c + "'";
  }

  // Each caller returns false right after calling this, so error_ always holds the first fault
  // found.
  void fail(const std::string& what) {
    error_ = "invalid semantic version \"" + std::string(text_) + "\": " + what;
  }

  bool expect(char c, const char* where) {
    if (peek(c)) {
      ++pos_;
      return true;
    }
    if (pos_ == text_.size()) {
      fail(std::string("expected '") + c + "' " + where + ", found the end of the text");
    } else {
      fail(std::string("expected '") + c + "' " + where + ", found " + describe(text_[pos_]) +
           " at position " + std::to_string(pos_));
    }
    return false;
  }

  // A numeric identifier of the version core: "0" or a digit run without a
  // leading zero that fits in 64 bits.
  bool number(const char* name, std::uint64_t& out) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.empty()) {
      fail(std::string("the ") + name + " version is empty or not a number");
      return false;
    }
    if (digits.size() > 1 && digits[0] == '0') {
      fail(std::string("the ") + name + " version \"" + std::string(digits) +
           "\" has a leading zero");
      return false;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // value * 10 + d fits exactly when value <= (kMax - d) / 10, rounded down. With value
      // 1844674407370955161, the digit 5 passes (limit 1844674407370955161) but 6 fails (limit
      // 1844674407370955160).
      if (value > (kMax - d) / 10) {
        fail(std::string("the ") + name + " version \"" + std::string(digits) +
             "\" does not fit in 64 bits");
        return false;
      }
      value = value * 10 + d;
    }
    out = value;
    return true;
  }

  // Dot-separated identifiers up to '+' or the end. In the pre-release part a
  // purely numeric identifier must not have a leading zero; build metadata
  // allows one.
  bool identifiers(const char* part, bool numeric_rule, std::vector<std::string>& out) {
    while (true) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      const std::string_view id = text_.substr(start, pos_ - start);
      // An empty identifier is one where '.', '+' or the end comes at once, as in "1.2.3-" (empty
      // at position 6) or "1.2.3-a..b". Any other byte here is reported as an unexpected
      // character.
      if (id.empty()) {
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
          fail(std::string("unexpected character ") + describe(text_[pos_]) + " at position " +
               std::to_string(pos_) + " in the " + part);
        } else {
          fail(std::string("empty ") + part + " identifier at position " + std::to_string(start));
        }
        return false;
      }
      // Only digit-only identifiers are checked, so "0a" is accepted while "01" in the pre-release
      // is rejected.
      if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        fail(std::string("the numeric ") + part + " identifier \"" + std::string(id) +
             "\" has a leading zero");
        return false;
      }
      out.emplace_back(id);
      // Stops at the first byte that is not '.' and leaves it for run() to handle, either as the
      // '+' of build metadata or as trailing junk.
      if (!peek('.')) return true;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

void append_joined(std::string& out, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += '.';
    out += ids[i];
  }
}

// Digit-only identifiers of any length compared by value: strip the leading
// zeros, then the longer run is the larger number.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // "007" becomes "7", and a run of all zeros becomes empty, so "0" and "000" tie. Among stripped
  // runs of equal length, comparing the digit text matches comparing the numbers.
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const std::string_view va = strip(a);
  const std::string_view vb = strip(b);
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  return va.compare(vb) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  return a.compare(b) <=> 0;
}

// SemVer 2.0.0 precedence of two identifiers of the pre-release.
std::strong_ordering compare_pre_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  // A digit-only identifier ranks below any identifier that has a letter or '-'.
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

// Build identifiers: as in the pre-release, and on equal numeric values the
// one written with more leading zeros (the longer text) is greater, so that
// only identical identifiers compare equal.
std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) {
    if (auto by_value = compare_numeric(a, b); by_value != 0) return by_value;
    // Reached only on equal values, where the longer text wins: "01" ranks above "1", so the two
    // do not tie.
    return a.size() <=> b.size();
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

template <class Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b, Compare compare) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the longer list wins: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering compare_update_order(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above the same version with one.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre, b.pre, compare_pre_identifier); c != 0) return c;
  // Build metadata is consulted only when everything else is equal, so "1.0.0+2" still counts as
  // newer than "1.0.0+1".
  return compare_lists(a.build, b.build, compare_build_identifier);
}

bool is_newer_version(const SemVer& release, const SemVer& current) {
  return compare_update_order(release, current) > 0;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' +
                    std::to_string(patch);
  if (!pre.empty()) {
    out += '-';
    append_joined(out, pre);
  }
  if (!build.empty()) {
    out += '+';
    append_joined(out, build);
  }
  return out;
}

// The Parser holds only a view of text. emplace_back copies each identifier into the result, so
// the returned SemVer does not depend on the input.
std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  return Parser(text).run();
}

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace pelro
