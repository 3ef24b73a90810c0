// Holds off thread cancellation for one call of the library: a call stopped
// halfway would leave its tool running and its turn held, and the unwinding
// would meet a noexcept entry point and end the whole caller. A cancel asked
// for meanwhile acts at the caller's next cancellation point after the call.
#ifndef ZUV_PLATFORM_NO_CANCELLATION_H
#define ZUV_PLATFORM_NO_CANCELLATION_H

#include <pthread.h>

namespace zuv {

class NoCancellation {
public:
#if defined(__BIONIC__)
    // bionic has no thread cancellation at all.
    NoCancellation() = default;
#else
    NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~NoCancellation() { pthread_setcancelstate(previous_, nullptr); }
#endif
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;

private:
#if !defined(__BIONIC__)
    int previous_ = PTHREAD_CANCEL_ENABLE;
#endif
};

}  // namespace zuv

#endif
