# pelro_build_config(<target> STUDIO_HOST <host> UPDATER_ENDPOINT <url> UPDATER_PUBKEY <key>)
# A library defining the build-time settings of base/build_config.h. The
# launcher links the one made from the cache variables; test builds make
# their own with other values.
function(pelro_build_config target)
  cmake_parse_arguments(CONFIG "" "STUDIO_HOST;UPDATER_ENDPOINT;UPDATER_PUBKEY" "" ${ARGN})
  foreach(value IN ITEMS "${CONFIG_STUDIO_HOST}" "${CONFIG_UPDATER_ENDPOINT}" "${CONFIG_UPDATER_PUBKEY}")
    if(value MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "build setting for ${target} holds a quote, backslash or newline: ${value}")
    endif()
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/base/build_config.cpp.in" "${out}" @ONLY)
  add_library(${target} OBJECT "${out}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
