// Semantic versions (SemVer 2.0.0): the package version of the launcher and the
// versions named by release manifests.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pelro {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build-metadata identifiers, in order

  // "major.minor.patch", then "-" and the pre-release identifiers joined by
  // ".", then "+" and the build identifiers joined by ".", each part only when
  // present.
  std::string to_string() const;
};

// Parses the whole text as a version by the SemVer 2.0.0 grammar: no
// surrounding blanks, no "v" prefix, numeric identifiers without leading
// zeros (except in build metadata), identifiers non-empty and made of
// [0-9A-Za-z-], and major/minor/patch within 64 bits. The error text names the
// input and what is wrong with it.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

// The text without all of its leading "v" characters ("vv1.2.3" -> "1.2.3"),
// as release manifests and signed versions may write a version.
std::string_view strip_leading_v(std::string_view text);

// The update order: major, minor and patch as numbers; then pre-release by
// SemVer 2.0.0 precedence (a release without one is greater); then, unlike
// SemVer precedence, build metadata identifier by identifier: digit-only
// identifiers by value (on equal values the one with more leading zeros is
// greater), digit-only below any other, others byte by byte, and a list that
// runs out first is lower. Two versions compare equal only when they are
// written identically.
std::strong_ordering compare_update_order(const SemVer& a, const SemVer& b);

// True when `release` is strictly greater than `current` in the update order:
// the rule that decides whether a release is offered as an update.
bool is_newer_version(const SemVer& release, const SemVer& current);

}  // namespace pelro
