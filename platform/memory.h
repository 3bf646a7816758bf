// Hints to the system's memory manager.
#pragma once

#include <cstddef>

namespace pelro::platform {

// Asks that the memory at `data` (`size` bytes, not yet touched) be backed by
// large pages where the system offers them, so that filling a large buffer
// takes one page fault per large page instead of one per small page. Only a
// hint: nothing changes for the caller, whether or not the system follows it.
void prefer_large_pages(void* data, std::size_t size);

// Brings the memory at `data` (`size` bytes of the caller's own, `data` on a
// page boundary) into the process for writing, so that later writes there
// take no page faults. Meant for a thread of its own ahead of a writer. On
// Linux the kernel faults the pages in without touching their contents, and
// the writer may go on writing into the range meanwhile; elsewhere one byte of
// each page is written (zero), as fault_in_writes_memory() tells.
void fault_in_for_writing(void* data, std::size_t size);

// Whether fault_in_for_writing writes to the memory itself: then nobody else
// may use the range while it runs.
bool fault_in_writes_memory();

// The size of the system's (small) memory pages.
std::size_t page_size();

}  // namespace pelro::platform
