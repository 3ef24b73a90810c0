/*
 * Maps a block of memory and touches it in the constructor, then unmaps it in the destructor;
 * base_ stays null when the mapping fails, so nothing is unmapped.
 */
#include "ballast.h"

#include <sys/mman.h>
#include <unistd.h>

namespace bench {

Ballast::Ballast(size_t bytes) : bytes_(bytes) {
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return;
    }
    madvise(base, bytes, MADV_NOHUGEPAGE);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    volatile char* bytesAt = static_cast<char*>(base);
    // One write per page is enough to back it; volatile keeps the compiler from dropping the
    // stores.
    for (size_t at = 0; at < bytes; at += page) {
        bytesAt[at] = 1;
    }
    base_ = base;
}

Ballast::~Ballast() {
    if (base_ != nullptr) {
        munmap(base_, bytes_);
    }
}

}  // namespace bench
