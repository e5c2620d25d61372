#include "helpers/process_heap.h"

// Any C library header says whether the library is glibc (__GLIBC__); this one is needed anyway.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nolvar::process_heap {

namespace {

#if defined(__GLIBC__)
// The UI thread's arena and one more shared by the background threads: downloads spend their time
// waiting for the network, not contending for the allocator.
constexpr int kArenas = 2;
#endif

} // namespace

void limit_arenas()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kArenas);
#endif
}

void return_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace nolvar::process_heap
