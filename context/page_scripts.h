// The page API scripts the context record carries: the window shell's own and
// those of its two components. The shell puts them, in this order, into the
// main frame of every page it shows.
#pragma once

#include <string_view>

namespace pelro {

std::string_view page_api_script();      // defines window.__TRELLIS__ with core.invoke
std::string_view opener_api_script();    // adds the URL opener's operations
std::string_view updater_api_script();   // adds the updater's operations

}  // namespace pelro
