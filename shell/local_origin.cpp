/*
 * Maps request paths of the local origin to asset paths and picks each asset's Content-Type by its
 * file extension.
 */
#include "shell/local_origin.h"

#include <array>
#include <utility>

namespace pelro::trellis {

std::string asset_path_for(std::string_view request_path) {
  // Only the empty path and "/" are rewritten; "/docs/" stays as it stands, with no index page
  // appended.
  if (request_path.empty() || request_path == "/") return "/index.html";
  return std::string(request_path);
}

std::string_view content_type_for(std::string_view asset_path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The first case-sensitive suffix match wins, so "app.JS" or "a.html.gz" falls through to
  // application/octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (asset_path.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace pelro::trellis
