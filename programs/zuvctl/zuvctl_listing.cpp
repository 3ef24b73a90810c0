#include "zuvctl_listing.h"

#include "platform/wait_status.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvctl {
namespace {

bool readAll(int fd, std::string* out) {
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        out->append(chunk, static_cast<size_t>(got));
    }
}

// Makes target a copy of fd that survives exec. dup2 onto itself would keep
// the close-on-exec flag, hence the second case (a caller started with
// stdin or stdout closed).
bool wireTo(int fd, int target) {
    if (fd == target) {
        return fcntl(fd, F_SETFD, 0) == 0;
    }
    return dup2(fd, target) == target;
}

}  // namespace

bool listFilterTable(const char* tool, std::string* listing, std::string* error) {
    std::string command = std::string(tool) + " -w -S";
    // Said plainly here, since a failed exec shows only as exit code 127.
    if (access(tool, X_OK) != 0) {
        *error = std::string("cannot run ") + tool + ": " + strerror(errno);
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = command + ": pipe: " + strerror(errno);
        return false;
    }
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>("-w"), const_cast<char*>("-S"), nullptr};
    // fork, not posix_spawn: bionic has posix_spawn only from API level 28,
    // and this small process costs nothing to copy. The child makes only
    // async-signal-safe calls.
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0 || !wireTo(in, STDIN_FILENO) || !wireTo(fds[1], STDOUT_FILENO)) {
            _exit(127);
        }
        execv(tool, argv);
        _exit(127);
    }
    int forkErrno = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        *error = command + ": fork: " + strerror(forkErrno);
        return false;
    }
    bool readOk = readAll(fds[0], listing);
    int readErrno = errno;
    close(fds[0]);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        *error = command + ": wait: " + strerror(errno);
        return false;
    }
    if (!readOk) {
        *error = command + ": read: " + strerror(readErrno);
        return false;
    }
    zuv::WaitStatus ended(status);
    if (!ended.succeeded()) {
        *error = command + " " + ended.describe();
        return false;
    }
    return true;
}

}  // namespace zuvctl
