/*
 * Starts a child with its output going into one or two pipes, reads them to the end, then collects
 * its exit status. The order matters: the parent closes its own write ends first, or the pipes
 * would never report their end, and it drains before waiting, or a child blocked on a full pipe
 * would never exit. Until the wait has succeeded, started stays false.
 */
#include "child_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace zuv_test {
namespace {

// Drains both pipes together, so a child filling one never blocks on it. A
// descriptor of -1 is no pipe.
void drain(int outFd, int errFd, std::string* out, std::string* err) {
    // poll skips negative descriptors, which is how an absent pipe and a finished one are left
    // out.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open = (outFd >= 0) + (errFd >= 0);
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hangup too: data still buffered comes out first, then a
            // read of 0 ends that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            }
        }
    }
}

// Both ends of a pipe, closed on every path out.
struct Pipe {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the original ends out of the child. The copies dup2 makes for stdout and
    // stderr lack the flag and survive.
    bool open() { return pipe2(fds, O_CLOEXEC) == 0; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }

private:
    void closeEnd(int end) {
        if (fds[end] >= 0) close(fds[end]);
        // Resetting to -1 lets the destructor run after an explicit close without closing a reused
        // descriptor.
        fds[end] = -1;
    }
};

}  // namespace

ChildResult runCapture(const std::vector<std::string>& argv, ErrorOutput errors) {
    ChildResult result;
    const bool apart = errors == ErrorOutput::Apart;
    Pipe outPipe;
    Pipe errPipe;
    if (!outPipe.open() || (apart && !errPipe.open())) {
        result.out = std::string("pipe: ") + strerror(errno);
        return result;
    }
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn; the cast only satisfies the C
    // signature.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe.fds[1], STDOUT_FILENO);
    // For WithOut both streams share one pipe, which keeps their order; errPipe stays at -1 and
    // drain() skips it.
    posix_spawn_file_actions_adddup2(&actions, apart ? errPipe.fds[1] : outPipe.fds[1], STDERR_FILENO);
    pid_t pid = -1;
    int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    outPipe.closeWrite();
    errPipe.closeWrite();
    if (err != 0) {
        result.out = argv[0] + ": " + strerror(err);
        return result;
    }
    drain(outPipe.fds[0], errPipe.fds[0], &result.out, &result.err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.out = std::string("waitpid: ") + strerror(errno);
            return result;
        }
    }
    result.started = true;
    // A child ended by a signal still counts as started, with exit code -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace zuv_test
