/*
 * Forwards each of the three page API script accessors to its counterpart in namespace js and
 * returns that view as it is.
 */
#include "context/page_scripts.h"

namespace pelro {

namespace js {
std::string_view page_api();
std::string_view opener_api();
std::string_view updater_api();
}  // namespace js

std::string_view page_api_script() { return js::page_api(); }
std::string_view opener_api_script() { return js::opener_api(); }
std::string_view updater_api_script() { return js::updater_api(); }

}  // namespace pelro
