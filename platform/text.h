// UTF-8 checks shared by both platform builds: texts cross the platform
// boundary as UTF-8, and a few callers must tell valid text from raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace pelro::platform {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart, as the Unicode standard recommends.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace pelro::platform
