#include "platform/quiet_write.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace zuv {

ssize_t writeWithoutSigpipe(int fd, const void* data, size_t size) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t saved;
    // Blocked, the SIGPIPE of a failed write stays pending for this thread,
    // where it can be taken before the mask comes back.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    sigset_t pending;
    sigemptyset(&pending);
    bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    ssize_t written = write(fd, data, size);
    int writeErrno = errno;
    if (written < 0 && writeErrno == EPIPE && !pendingBefore) {
        const timespec now = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = writeErrno;
    return written;
}

}  // namespace zuv
