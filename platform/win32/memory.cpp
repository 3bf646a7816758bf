#include "platform/memory.h"

namespace pelro::platform {

// Large pages on Windows need the "lock pages in memory" privilege and must be
// asked for when the memory is allocated; an ordinary buffer keeps small pages.
void prefer_large_pages(void*, std::size_t) {}

}  // namespace pelro::platform
