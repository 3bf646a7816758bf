// Build-time settings (CMake cache variables); the launcher reads none at run
// time. Each executable links one pelro_build_config library that defines
// them, so a test build can change a setting without recompiling the rest.
#pragma once

namespace pelro::build_config {

const char* studio_host();
const char* updater_endpoint();
const char* updater_pubkey();

}  // namespace pelro::build_config
