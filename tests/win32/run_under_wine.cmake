# Configures and builds the Windows cross build (the platform layer and its
# tests, as the mingw preset does) in BINARY_DIR and runs its tests under wine.
# The native build's CTest calls it as one test:
#   cmake -DBINARY_DIR=<folder> -DGENERATOR=<generator> -DPYTHON=<python> -P run_under_wine.cmake
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
foreach(var BINARY_DIR GENERATOR PYTHON)
  if(NOT ${var})
    message(FATAL_ERROR "run_under_wine.cmake needs -D${var}=...")
  endif()
endforeach()

find_program(mingw_cxx x86_64-w64-mingw32-g++-posix)
find_program(wine64 NAMES wine64 PATHS /usr/lib/wine)
if(NOT mingw_cxx OR NOT wine64)
  message(FATAL_ERROR "the Windows tests need the packages g++-mingw-w64-x86-64-posix, wine and wine64")
endif()

function(step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${BINARY_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${BINARY_DIR}")
step(${CMAKE_COMMAND} -S ${source_dir} -B ${BINARY_DIR} -G "${GENERATOR}"
     -DCMAKE_TOOLCHAIN_FILE=${source_dir}/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
     -DPython3_EXECUTABLE=${PYTHON})
step(${CMAKE_COMMAND} --build ${BINARY_DIR})
step(${CMAKE_CTEST_COMMAND} --test-dir ${BINARY_DIR} --output-on-failure)
