// The one UTF-8 check of the program: the URL parser, the platform layer's
// texts and the signature's trusted comment all use it.
#pragma once

#include <string>
#include <string_view>

namespace pelro {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart, as the Unicode standard recommends and the
// Encoding Standard's decoder does.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace pelro
