# pelro_build_config(<target> STUDIO_HOST <host> UPDATER_ENDPOINT <url> UPDATER_PUBKEY <key>
#                    [TEMPLATE <file.cpp.in>])
# A library defining the build-time settings of base/build_config.h and the
# embedded assets (`pelro::embedded_assets()`, context/app_context.h): the
# start page made from ui/index.html with this build's studio host, and its
# logo. The launcher links the one made from the cache variables; test builds
# make their own with other values, so each embeds a start page for its host.
# A test build may name its own TEMPLATE in place of base/build_config.cpp.in.
function(pelro_build_config target)
  cmake_parse_arguments(CONFIG "" "STUDIO_HOST;UPDATER_ENDPOINT;UPDATER_PUBKEY;TEMPLATE" "" ${ARGN})
  if(NOT CONFIG_TEMPLATE)
    set(CONFIG_TEMPLATE "${PROJECT_SOURCE_DIR}/base/build_config.cpp.in")
  endif()
  # The values go into C++ string literals and the start page's script: keep
  # each to the characters its kind needs.
  if(NOT CONFIG_STUDIO_HOST MATCHES "^[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "${target}: the studio host must be a host name: ${CONFIG_STUDIO_HOST}")
  endif()
  if(CONFIG_UPDATER_ENDPOINT MATCHES "[\"\\\n <>']" OR CONFIG_UPDATER_ENDPOINT STREQUAL "")
    message(FATAL_ERROR "${target}: the updater endpoint holds a character no address needs: ${CONFIG_UPDATER_ENDPOINT}")
  endif()
  if(NOT CONFIG_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/=]+$")
    message(FATAL_ERROR "${target}: the updater public key must be base64 text")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.cpp")
  configure_file("${CONFIG_TEMPLATE}" "${out}" @ONLY)
  add_library(${target} OBJECT "${out}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})

  set(PELRO_STUDIO_HOST "${CONFIG_STUDIO_HOST}")
  set(page "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}/ui/index.html")
  configure_file("${PROJECT_SOURCE_DIR}/ui/index.html" "${page}" @ONLY)
  pelro_embed_assets(${target} NAMESPACE pelro FUNCTION embedded_assets ASSETS
    /index.html=${page}
    /logo.png=${PROJECT_SOURCE_DIR}/ui/logo.png)
endfunction()
