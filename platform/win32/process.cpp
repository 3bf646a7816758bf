/*
 * Flushes every C stdio output stream, then ends the process.
 */
#include "platform/process.h"

#include <windows.h>

#include <cstdio>

namespace pelro::platform {

void exit_process(int code) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace pelro::platform
