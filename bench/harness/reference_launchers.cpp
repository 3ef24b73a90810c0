/*
 * Starts a child in one of several ways, waits for it and returns its wait status, or -1 when it
 * could not be started or waited for. Two variants only redirect descriptors and share spawnWired;
 * two others read a pipe to its end before waiting; one uses fork. No variant searches PATH, so
 * argv[0] must be a path.
 */
#include "reference_launchers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace bench {
namespace {

int waitFor(pid_t pid) {
    int status;
    pid_t got;
    // A signal can interrupt the wait, which is then repeated. status is set only when waitpid
    // returns the pid, so it is not read otherwise.
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == pid ? status : -1;
}

// -1 for "leave this descriptor as the caller has it".
int spawnWired(char* const argv[], int inputFd, int outputFd, int errorFd) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    // err keeps the first error and the later steps are skipped. The posix_spawn functions return
    // the error number rather than setting errno.
    int err = 0;
    if (!err && inputFd >= 0) err = posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    if (!err && outputFd >= 0) err = posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    if (!err && errorFd >= 0) err = posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    pid_t pid = -1;
    if (!err) err = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return err ? -1 : waitFor(pid);
}

}  // namespace

int spawnAndWait(char* const argv[], int quietFd) { return spawnWired(argv, -1, quietFd, quietFd); }

int spawnWithInput(char* const argv[], int inputFd, int quietFd) { return spawnWired(argv, inputFd, quietFd, -1); }

int spawnReadAndWait(char* const argv[]) {
    int fds[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the copies that dup2 makes do not
    // carry the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    int err = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!err) err = posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    if (!err) err = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end before reading, or read would never report the end of
    // the output.
    close(fds[1]);
    if (!err) {
        char chunk[4096];
        ssize_t got;
        // The output is discarded, but it has to be drained before the wait: a child blocked on a
        // full pipe would never exit.
        do {
            got = read(fds[0], chunk, sizeof chunk);
        } while (got > 0 || (got < 0 && errno == EINTR));
    }
    close(fds[0]);
    return err ? -1 : waitFor(pid);
}

int forkExecWait(char* const argv[]) {
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        execv(argv[0], argv);
        // A failed exec shows up as exit status 127, not as -1. _exit skips the exit handlers and
        // stdio buffers copied from the parent.
        _exit(127);
    }
    return waitFor(pid);
}

// Collects standard output only; standard error stays where the caller has it. After a read error
// the text gathered so far is returned, still with the child's status.
std::string captureOutput(char* const argv[], int* status) {
    std::string output;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *status = -1;
        return output;
    }
    posix_spawn_file_actions_t actions;
    pid_t pid = -1;
    int err = posix_spawn_file_actions_init(&actions);
    if (!err) {
        err = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (!err) err = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    close(fds[1]);
    if (!err) {
        char chunk[4096];
        ssize_t got;
        while ((got = read(fds[0], chunk, sizeof chunk)) != 0) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            output.append(chunk, static_cast<size_t>(got));
        }
    }
    close(fds[0]);
    *status = err ? -1 : waitFor(pid);
    return output;
}

}  // namespace bench
