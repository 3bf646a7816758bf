// The package format this executable was shipped in, read from the marker
// that packaging writes into it. The updater asks for the release of that
// format; the app module answers it to pages.
#pragma once

#include <string_view>

namespace pelro {

// "deb", "rpm", "appimage", "msi", "nsis" or "unknown", from this
// executable's marker.
std::string_view detect_bundle_type();

// The same rule applied to a given marker text.
std::string_view bundle_type_from_marker(std::string_view marker);

}  // namespace pelro
