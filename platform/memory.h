// Hints to the system's memory manager.
#pragma once

#include <cstddef>

namespace pelro::platform {

// Asks that the memory at `data` (`size` bytes, not yet touched) be backed by
// large pages where the system offers them, so that filling a large buffer
// takes one page fault per large page instead of one per small page. Only a
// hint: nothing changes for the caller, whether or not the system follows it.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace pelro::platform
