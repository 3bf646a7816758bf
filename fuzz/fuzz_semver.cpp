// The SemVer parser and the update order. Input: up to three version texts
// separated by line feeds. A parsed version must be written back exactly as
// given (the grammar has one spelling per version), and the order must be a
// total order in which only identical texts compare equal.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s: \"%s\" \"%s\"\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<pelro::SemVer> versions;
  for (int i = 0; i < 3 && !text.empty(); ++i) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto version = pelro::parse_semver(line);
    if (!version) continue;
    if (version->to_string() != line) fail("not written back as read", std::string(line), version->to_string());
    versions.push_back(std::move(*version));
  }
  for (const auto& a : versions) {
    if (pelro::compare_update_order(a, a) != std::strong_ordering::equal) fail("not equal to itself", a.to_string());
    for (const auto& b : versions) {
      const auto ab = pelro::compare_update_order(a, b);
      const auto ba = pelro::compare_update_order(b, a);
      if ((ab == std::strong_ordering::equal) != (a.to_string() == b.to_string()))
        fail("equal without being identical", a.to_string(), b.to_string());
      if ((ab < 0) != (ba > 0)) fail("not antisymmetric", a.to_string(), b.to_string());
      if (pelro::is_newer_version(a, b) != (ab > 0)) fail("is_newer_version disagrees", a.to_string(), b.to_string());
      for (const auto& c : versions)
        if (ab < 0 && pelro::compare_update_order(b, c) < 0 && pelro::compare_update_order(a, c) >= 0)
          fail("not transitive", a.to_string(), c.to_string());
    }
  }
  return 0;
}
