# Configures and builds the Windows cross build (preset mingw, in build/mingw
# of this repository) and runs its tests under wine. The native build's CTest
# calls it as one test:  cmake -P tests/win32/run_under_wine.cmake
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

find_program(mingw_cxx x86_64-w64-mingw32-g++-posix)
find_program(wine64 NAMES wine64 PATHS /usr/lib/wine)
if(NOT mingw_cxx OR NOT wine64)
  message(FATAL_ERROR "the Windows tests need the packages g++-mingw-w64-x86-64-posix, wine and wine64")
endif()

function(step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${source_dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}")
  endif()
endfunction()

# Two native builds (say dev and asan) may run their tests at once: one at a time here.
file(MAKE_DIRECTORY "${source_dir}/build")
file(LOCK "${source_dir}/build/mingw.lock" GUARD PROCESS TIMEOUT 900)

step(${CMAKE_COMMAND} --preset mingw)
step(${CMAKE_COMMAND} --build --preset mingw)
step(${CMAKE_CTEST_COMMAND} --preset mingw)
