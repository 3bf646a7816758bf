// The check every archive entry name passes before anything is extracted. A
// release is built for Windows, so its names are read by Windows' path rules
// on every platform: "/" and "\" both separate folders.
#pragma once

#include <optional>
#include <string_view>

namespace pelro {

// Why an entry name could land outside the extraction folder, or nothing when
// it stays inside. Refused: the empty name; absolute and rooted names ("/x",
// "\x"); UNC and device paths ("\\host\share", "\\?\C:\x", "//host/x"); drive
// paths, absolute or drive-relative ("C:\x", "C:x"); and any ".." component,
// whichever separator surrounds it ("../x", "a\..\..\x").
std::optional<std::string_view> entry_name_problem(std::string_view name);

}  // namespace pelro
