// Writing to a pipe whose reader may be gone, without SIGPIPE.
#ifndef ZUV_PLATFORM_QUIET_WRITE_H
#define ZUV_PLATFORM_QUIET_WRITE_H

#include <sys/types.h>

#include <cstddef>

namespace zuv {

// write(2), except that a reader that has gone shows only as EPIPE: the
// SIGPIPE the write raises never reaches the caller, whose disposition a
// library may not change. A SIGPIPE that was already pending for the caller
// is left pending.
ssize_t writeWithoutSigpipe(int fd, const void* data, size_t size);

}  // namespace zuv

#endif
