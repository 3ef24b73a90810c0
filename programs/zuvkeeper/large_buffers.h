// Keeps the keeper's resident size flat over months of checks.
#ifndef ZUVKEEPER_LARGE_BUFFERS_H
#define ZUVKEEPER_LARGE_BUFFERS_H

namespace zuvkeeper {

// From here on, a buffer as large as a long table's read goes back to the
// system when it is freed, where the C library lets the keeper say so.
void returnLargeBuffersWhenFreed();

}  // namespace zuvkeeper

#endif
