#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace pelro::platform {

void prefer_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Transparent huge pages, for the 2 MiB-aligned part of the range only:
  // the advice applies to whole pages and must not reach memory around it.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (start + size) & ~(kLargePage - 1);
  if (size < kLargePage || last <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::size_t page_size() {
  static const std::size_t size = [] {
    const long value = sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

namespace {
// Set once the kernel has refused MADV_POPULATE_WRITE (before Linux 5.14).
std::atomic<bool> populate_refused{false};
}  // namespace

bool fault_in_writes_memory() {
#ifdef MADV_POPULATE_WRITE
  return populate_refused.load(std::memory_order_relaxed);
#else
  return true;
#endif
}

void fault_in_for_writing(void* data, std::size_t size) {
  if (size == 0) return;
#ifdef MADV_POPULATE_WRITE
  // The kernel takes the write faults itself, contents untouched. Whatever
  // it answers, nothing is written in this call: the caller was told so.
  if (!populate_refused.load(std::memory_order_relaxed)) {
    if (madvise(data, size, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) {
      populate_refused.store(true, std::memory_order_relaxed);
    }
    return;
  }
#endif
  const std::size_t page = page_size();
  auto* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t offset = 0; offset < size; offset += page) bytes[offset] = 0;
}

}  // namespace pelro::platform
