// Serving the embedded assets under the local origin.
#pragma once

#include <string>
#include <string_view>

namespace pelro::trellis {

// The asset path for a request path of the local origin: "/" (and the empty
// path) mean the start page; every other path is looked up as it stands.
std::string asset_path_for(std::string_view request_path);

// The Content-Type to serve an asset with; HTML carries its charset, since
// without it the engine would not read the page as UTF-8.
std::string_view content_type_for(std::string_view asset_path);

}  // namespace pelro::trellis
