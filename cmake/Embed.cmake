# pelro_embed_text(<target> NAMESPACE <ns> FILES <name>=<path> ...)
# Adds to <target> one generated source per file, each defining
# `std::string_view <name>()` in namespace <ns> with the file's bytes.
function(pelro_embed_text target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  foreach(entry IN LISTS ARG_FILES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    get_filename_component(path "${path}" ABSOLUTE)
    # Ninja makes an output's folder itself; Make does not.
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/embedded")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${path} -DOUTPUT=${out} -DNAME=${name}
              -DNAMESPACE=${ARG_NAMESPACE} -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
      DEPENDS "${path}" ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
      COMMENT "Embedding ${path}"
      VERBATIM)
    target_sources(${target} PRIVATE "${out}")
  endforeach()
endfunction()

# pelro_embed_assets(<target> NAMESPACE <ns> FUNCTION <name>
#                    ASSETS <request-path>=<file> ...)
# Adds to <target> a generated source defining `pelro::AssetTable <ns>::<name>()`
# over the given files; it is regenerated when a file or the tool (the target
# pelro_embed_assets, context/tools) changes.
function(pelro_embed_assets target)
  cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION" "ASSETS" ${ARGN})
  set(files)
  foreach(asset IN LISTS ARG_ASSETS)
    string(FIND "${asset}" "=" eq)
    math(EXPR file_start "${eq} + 1")
    string(SUBSTRING "${asset}" ${file_start} -1 file)
    list(APPEND files "${file}")
  endforeach()
  # Ninja makes an output's folder itself; Make does not.
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}/${ARG_FUNCTION}.cpp")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND pelro_embed_assets --out "${out}" --namespace ${ARG_NAMESPACE}
            --function ${ARG_FUNCTION} ${ARG_ASSETS}
    DEPENDS pelro_embed_assets ${files}
    COMMENT "Embedding assets into ${ARG_FUNCTION}()"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
