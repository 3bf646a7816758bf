# Cross build for Windows x86-64 with mingw-w64 (preset mingw). The -posix
# compilers have std::thread; -static keeps the C++ run-time inside each .exe,
# so wine needs no extra DLLs. Test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The 64-bit loader itself: the /usr/bin/wine wrapper looks for a 32-bit wine first.
find_program(PELRO_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(PELRO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELRO_WINE})
endif()
