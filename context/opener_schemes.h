// The schemes whose addresses the URL opener hands to the system's default
// handler. One list for every place that decides it: the opener's default URL
// scope, the link-click script and the navigation policy's hand-over of a
// refused address. Any other scheme (a custom protocol handler, file:, a
// view-source: and the like) never reaches the system from a page.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace pelro {

inline constexpr std::array<std::string_view, 4> kOpenerSchemes{"mailto", "tel", "http", "https"};

inline bool is_opener_scheme(std::string_view scheme) {
  return std::ranges::find(kOpenerSchemes, scheme) != kOpenerSchemes.end();
}

}  // namespace pelro
