# One Python for every test and test fixture: Debian's own, which the set-up
# installs, unless the caller names another with -DPython3_EXECUTABLE=...
# (a python3 found first on PATH may be a version manager's slow shim).
# Tests run it with -B: they import each other and must leave no byte-code
# caches in the source tree.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python for the tests")
endif()
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
