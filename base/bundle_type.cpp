#include "base/bundle_type.h"

#include <cstring>

// Packaging rewrites the last three bytes of this marker in the executable to
// name the package format it shipped in; a build straight from the sources
// is the NSIS one. It stays in the binary so the packaging step can find it.
extern "C" {
[[gnu::used]] const char pelro_bundle_type_marker[] = "__PELRO_BUNDLE_TYPE_TAG_NSS";
}

namespace pelro {

namespace {

// The marker: a fixed 24-character prefix and a three-letter code. The
// prefix is written nowhere else, so packaging finds the marker only once.
constexpr std::size_t kMarkerPrefixLength = 24;
constexpr std::size_t kMarkerLength = kMarkerPrefixLength + 3;
static_assert(sizeof(pelro_bundle_type_marker) == kMarkerLength + 1);

}  // namespace

std::string_view bundle_type_from_marker(std::string_view marker) {
  if (marker.size() != kMarkerLength) return "unknown";
  const std::string_view code = marker.substr(kMarkerPrefixLength);
  if (code == "DEB") return "deb";
  if (code == "RPM") return "rpm";
  if (code == "APP") return "appimage";
  if (code == "MSI") return "msi";
  if (code == "NSS") return "nsis";
  return "unknown";  // PAC, and anything packaging did not write
}

std::string_view detect_bundle_type() {
  // Read through a volatile pointer so the compiler cannot fold the value
  // that packaging may have rewritten in the file.
  const volatile char* p = pelro_bundle_type_marker;
  char copy[sizeof(pelro_bundle_type_marker)];
  for (std::size_t i = 0; i < sizeof copy; ++i) copy[i] = p[i];
  return bundle_type_from_marker(std::string_view(copy, strnlen(copy, sizeof copy)));
}

}  // namespace pelro
