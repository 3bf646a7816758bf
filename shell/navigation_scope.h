// A window's navigation scope as the engine's content rule list.
#pragma once

#include <string>

#include "shell/shell.h"

namespace pelro::trellis {

// The JSON content rule list that blocks every top-level document load and
// lifts the block for the addresses of `scope`. The engine applies it to each
// main-frame request and to each redirect hop before the request is sent, on
// its own canonical form of the address.
std::string content_rule_list(const NavigationScope& scope);

}  // namespace pelro::trellis
