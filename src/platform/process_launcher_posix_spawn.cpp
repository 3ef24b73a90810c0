// Launcher backend on posix_spawn: its cost does not grow with the caller's
// memory, since the caller's pages are never copied.
#include "platform/child_start.h"
#include "platform/launch_failure.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zuv {
namespace {

// Where the child finds the descriptor it keeps.
constexpr int kKeptFd = STDERR_FILENO + 1;

// Owns the spawn attributes for the length of one launch.
class SpawnSetup {
public:
    explicit SpawnSetup(const ChildFds& fds) {
        actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
        attrOk_ = posix_spawnattr_init(&attr_) == 0;
        error_ = (actionsOk_ && attrOk_) ? configure(fds) : ENOMEM;
    }
    ~SpawnSetup() {
        if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
        if (attrOk_) posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int error() const { return error_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    int configure(const ChildFds& fds) {
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        sigemptyset(&none);
        int err = 0;
        if (!err) err = posix_spawn_file_actions_adddup2(&actions_, fds.in, STDIN_FILENO);
        if (!err) err = posix_spawn_file_actions_adddup2(&actions_, fds.out, STDOUT_FILENO);
        if (!err) err = posix_spawn_file_actions_adddup2(&actions_, fds.err, STDERR_FILENO);
        // The kept descriptor is above 3 (startChild sees to it), so the
        // standard streams' copies cannot clobber it, nor it them.
        int firstClosed = STDERR_FILENO + 1;
        if (!err && fds.kept >= 0) {
            err = posix_spawn_file_actions_adddup2(&actions_, fds.kept, kKeptFd);
            firstClosed = kKeptFd + 1;
        }
        if (!err) err = posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed);
        if (!err) err = posix_spawnattr_setsigdefault(&attr_, &all);
        if (!err) err = posix_spawnattr_setsigmask(&attr_, &none);
        if (!err) err = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        return err;
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool actionsOk_ = false;
    bool attrOk_ = false;
    int error_ = 0;
};

}  // namespace

pid_t startChild(char* const argv[], const ChildFds& given) {
    pid_t pid = -1;
    ChildFds fds = given;
    // A copy above kKeptFd for the length of the launch: a dup2 onto itself
    // would leave close-on-exec set where the C library predates POSIX 2024.
    int moved = -1;
    if (fds.kept >= 0 && fds.kept <= kKeptFd) {
        moved = fcntl(fds.kept, F_DUPFD_CLOEXEC, kKeptFd + 1);
        if (moved < 0) {
            logLaunchFailure(argv[0], "dup", errno);
            return -1;
        }
        fds.kept = moved;
    }
    SpawnSetup setup(fds);
    int err = setup.error();
    if (!err) err = posix_spawn(&pid, argv[0], setup.actions(), setup.attr(), argv, environ);
    if (moved >= 0) close(moved);
    if (err != 0) {
        // posix_spawn does not say which of its steps failed.
        logLaunchFailure(argv[0], "spawn", err);
        return -1;
    }
    return pid;
}

}  // namespace zuv
