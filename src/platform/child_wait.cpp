#include "platform/child_wait.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace zuv {

ChildState checkChild(pid_t pid, bool block, int* raw) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, WUNTRACED | (block ? 0 : WNOHANG));
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        return ChildState::Running;
    }
    if (got != pid) {
        return ChildState::Lost;
    }
    *raw = status;
    return WIFSTOPPED(status) ? ChildState::Stopped : ChildState::Ended;
}

void killAndReap(pid_t pid, int* raw) {
    kill(pid, SIGKILL);
    int status = 0;
    pid_t got;
    // Without WUNTRACED: a SIGKILL ends a stopped child too, and only its end is wanted here.
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
        *raw = status;
    }
}

}  // namespace zuv
