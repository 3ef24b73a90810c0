// Waiting for one child: ended, stopped or still running.
#ifndef ZUV_PLATFORM_CHILD_WAIT_H
#define ZUV_PLATFORM_CHILD_WAIT_H

#include <sys/types.h>

namespace zuv {

enum class ChildState {
    Running,  // only without blocking: nothing to report yet
    Ended,    // exited or killed, and reaped
    Stopped,  // stopped by a signal; still to be reaped
    Lost,     // cannot be waited for (errno set), e.g. reaped by someone else
};

// waitpid with WUNTRACED, retried on EINTR; *raw holds the status for Ended
// and Stopped. block=false returns Running at once for a child still at work.
ChildState checkChild(pid_t pid, bool block, int* raw);

// Ends the child with SIGKILL, stopped or not, and reaps it; *raw receives
// the status it was reaped with (untouched when it cannot be reaped).
void killAndReap(pid_t pid, int* raw);

}  // namespace zuv

#endif
