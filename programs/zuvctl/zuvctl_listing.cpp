#include "zuvctl_listing.h"

#include "platform/wait_status.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace zuvctl {
namespace {

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

enum class Read { Whole, Failed, TimedOut };

// Reads to the end of the pipe, or until the deadline passes.
Read readAll(int fd, long long deadline, std::string* out) {
    char chunk[4096];
    for (;;) {
        const long long left = deadline - nowMs();
        if (left <= 0) return Read::TimedOut;
        pollfd ready = {fd, POLLIN, 0};
        const int events = poll(&ready, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (events < 0 && errno == EINTR) continue;
        if (events < 0) return Read::Failed;
        if (events == 0) continue;
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Read::Failed;
        }
        if (got == 0) {
            return Read::Whole;
        }
        out->append(chunk, static_cast<size_t>(got));
    }
}

// A filter table lists its three built-in chains' policies first.
bool isFilterListing(const std::string& listing) {
    for (const char* chain : {"INPUT", "FORWARD", "OUTPUT"}) {
        const std::string policy = std::string("-P ") + chain + " ";
        if (listing.compare(0, policy.size(), policy) != 0 && listing.find("\n" + policy) == std::string::npos) {
            return false;
        }
    }
    return true;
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

bool listFilterTable(const char* tool, int timeLimitMs, std::string* listing, std::string* error) {
    const long long deadline = nowMs() + timeLimitMs;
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
    const Read got = readAll(fds[0], deadline, listing);
    int readErrno = errno;
    close(fds[0]);
    // A tool that outlived its limit goes, whatever it was doing.
    if (got == Read::TimedOut) kill(pid, SIGKILL);
    // One that closed its output but lives on is waited for within the limit too.
    int status = 0;
    pid_t waited;
    for (;;) {
        waited = waitpid(pid, &status, got == Read::TimedOut ? 0 : WNOHANG);
        if (waited < 0 && errno == EINTR) continue;
        if (waited != 0) break;
        if (nowMs() >= deadline) {
            kill(pid, SIGKILL);
            *error = command + " timed out after " + std::to_string(timeLimitMs) + " ms";
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(1000);
    }
    if (waited != pid) {
        *error = command + ": wait: " + strerror(errno);
        return false;
    }
    if (got == Read::TimedOut) {
        *error = command + " timed out after " + std::to_string(timeLimitMs) + " ms";
        return false;
    }
    if (got == Read::Failed) {
        *error = command + ": read: " + strerror(readErrno);
        return false;
    }
    zuv::WaitStatus ended(status);
    if (!ended.succeeded()) {
        *error = command + " " + ended.describe();
        return false;
    }
    if (!isFilterListing(*listing)) {
        *error = command + " printed no filter table";
        return false;
    }
    return true;
}

}  // namespace zuvctl
