#include "large_buffers.h"

// Any header of the C library's says which it is (__GLIBC__).
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zuvkeeper {

void returnLargeBuffersWhenFreed() {
#if defined(__GLIBC__)
    // glibc raises its mmap threshold to the largest buffer freed so far:
    // after the first check of a long list, every later check's reads come
    // from the heap, which keeps its highest size (a megabyte more at
    // 10,000 uids, and growing by steps). A fixed threshold maps each such
    // buffer apart and unmaps it when it is freed. Other C libraries keep
    // their own ways.
    (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace zuvkeeper
