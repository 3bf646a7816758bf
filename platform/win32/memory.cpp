#include "platform/memory.h"

#include <windows.h>

namespace pelro::platform {

// Large pages on Windows need the "lock pages in memory" privilege and must be
// asked for when the memory is allocated; an ordinary buffer keeps small pages.
void prefer_large_pages(void*, std::size_t) {}

std::size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize ? info.dwPageSize : 4096;
}

bool fault_in_writes_memory() { return true; }

// Windows has no call that faults private memory in for writing without
// touching it: the first write to each page takes the demand-zero fault here,
// on the calling thread.
void fault_in_for_writing(void* data, std::size_t size) {
  const std::size_t page = page_size();
  auto* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t offset = 0; offset < size; offset += page) bytes[offset] = 0;
}

}  // namespace pelro::platform
