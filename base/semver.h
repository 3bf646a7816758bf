// Semantic versions (SemVer 2.0.0): the package version of the launcher and the
// versions named by release manifests.
#pragma once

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
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace pelro
