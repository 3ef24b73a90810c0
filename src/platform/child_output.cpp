/*
 * Carries a child's output through a pipe into the log, then collects its wait status.
 * finishLaunch reads to end-of-file before it waits, so a child with much to print is not left
 * blocked on a full pipe by a parent that has stopped reading.
 */
#include "platform/child_output.h"

#include "platform/system_log.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuv {
namespace {

// liblog formats each message into a 1024-byte buffer and cuts what does not
// fit, so longer lines go out in pieces of at most 1023 bytes.
constexpr size_t kMaxLine = 1023;

// Consumes fd: a low one is duplicated to 3 or above and closed, even when the duplication fails,
// and fcntl's errno survives the close.
int moveAboveStandardFds(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

}  // namespace

bool openOutputPipe(int fds[2]) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) {
        return false;
    }
    fds[0] = moveAboveStandardFds(raw[0]);
    fds[1] = moveAboveStandardFds(raw[1]);
    // Both ends have been through the move by now, so on failure only one that succeeded is left
    // to close.
    if (fds[0] >= 0 && fds[1] >= 0) {
        return true;
    }
    int saved = errno;
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    errno = saved;
    return false;
}

void logChildOutput(int readFd) {
    char line[kMaxLine + 1];
    size_t used = 0;
    char chunk[1024];
    for (;;) {
        // End-of-file comes only when every copy of the write end is closed, the caller's own
        // included.
        ssize_t got = read(readFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            char c = chunk[i];
            if (c != '\n') {
                line[used++] = c;
            }
            // A full buffer goes out as well: 1500 bytes without a newline become pieces of 1023
            // and 477.
            if (c == '\n' || used == kMaxLine) {
                line[used] = '\0';
                logLine(LOG_INFO, "%s", line);
                used = 0;
            }
        }
    }
    // Output that ends without a newline still has its last piece here.
    if (used > 0) {
        line[used] = '\0';
        logLine(LOG_INFO, "%s", line);
    }
    close(readFd);
}

bool waitForChild(pid_t pid, int* status) {
    int waited;
    pid_t got;
    do {
        got = waitpid(pid, &waited, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) {
        return false;
    }
    *status = waited;
    return true;
}

void logLaunchFailure(const char* path, const char* step, int error) {
    logLine(LOG_ERROR, "launch %s: %s: %s", path, step, strerror(error));
}

int finishLaunch(const char* path, int readFd, pid_t pid, int* status) {
    logChildOutput(readFd);
    if (!waitForChild(pid, status)) {
        logLaunchFailure(path, "wait", errno);
        return -1;
    }
    return 0;
}

}  // namespace zuv
