#pragma once

namespace nolvar::process_heap {

// The C library's allocator keeps memory freed by a thread in that thread's arena for reuse. A
// tray that starts a sync thread and its download threads every minute for months would spread
// its allocations over many arenas, each keeping what it once held: on glibc, a few arenas are
// enough for a sync's threads and keep the resident memory flat. Call once, before threads start.
// Does nothing where the allocator has no such arenas.
void limit_arenas();

// Gives the memory freed since the last call back to the system (what a sync used for its
// listings and downloads). Cheap; call when the program goes idle. Does nothing where the
// allocator offers no way to.
void return_free_memory();

} // namespace nolvar::process_heap
