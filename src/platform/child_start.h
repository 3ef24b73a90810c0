// What each launcher backend provides: starting the child.
#ifndef ZUV_PLATFORM_CHILD_START_H
#define ZUV_PLATFORM_CHILD_START_H

#include "platform/child_pipes.h"

#include <sys/types.h>

namespace zuv {

// Starts argv[0] by its path with fds as its descriptors 0, 1 and 2, fds.kept
// if there is one, and no other descriptor of the caller, default signal dispositions and an empty
// signal mask. Returns its pid, or -1 with the one error line logged (the
// child, if one was made, is reaped).
pid_t startChild(char* const argv[], const ChildFds& fds);

}  // namespace zuv

#endif
