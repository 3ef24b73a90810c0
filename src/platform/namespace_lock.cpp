#include "platform/namespace_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

namespace zuv {
namespace {

// A held lock is usually let go within milliseconds (one commit); the pause
// between tries grows so that a long wait costs little.
constexpr long kFirstPauseUs = 200;
constexpr long kLastPauseUs = 20000;

long long nowUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void pauseUs(long long micros) {
    timespec wait = {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

}  // namespace

NamespaceLock::~NamespaceLock() { release(); }

void NamespaceLock::release() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
}

LockOutcome NamespaceLock::take(const char* name, int waitMs) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t length = std::min(std::strlen(name), sizeof address.sun_path - 1);
    // A leading NUL puts the name in the abstract namespace; its length is
    // the address's, with no NUL at the end.
    std::memcpy(address.sun_path + 1, name, length);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);

    // One socket for every try: binding a socket that failed to bind works.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        failedStep_ = "socket";
        error_ = errno;
        return LockOutcome::Failed;
    }
    const long long deadline = nowUs() + static_cast<long long>(waitMs) * 1000;
    long pause = kFirstPauseUs;
    for (;;) {
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) == 0) return LockOutcome::Taken;
        if (errno != EADDRINUSE) {
            failedStep_ = "bind";
            error_ = errno;
            return LockOutcome::Failed;
        }
        const long long left = deadline - nowUs();
        if (left <= 0) return LockOutcome::Busy;
        pauseUs(std::min<long long>(pause, left));
        pause = std::min(pause * 2, kLastPauseUs);
    }
}

}  // namespace zuv
