// Pipe plumbing shared by the launcher backends.
#ifndef ZUV_PLATFORM_CHILD_OUTPUT_H
#define ZUV_PLATFORM_CHILD_OUTPUT_H

#include <sys/types.h>

namespace zuv {

// A close-on-exec pipe whose two ends are both above the standard
// descriptors, so that wiring them to 0, 1 and 2 in the child never clobbers
// one end with the other. Returns false (errno set) on failure.
bool openOutputPipe(int fds[2]);

// Reads the pipe to its end and logs each line at info priority; long lines
// are logged in pieces. Closes readFd.
void logChildOutput(int readFd);

// waitpid retried on EINTR; false (errno set) when the child cannot be waited for.
bool waitForChild(pid_t pid, int* status);

// The launcher's one error line: which program, which step, and why.
void logLaunchFailure(const char* path, const char* step, int error);

// The end of every launch: logs the child's output to its end, then waits
// for it. 0 with *status stored, or -1 with the failure logged.
int finishLaunch(const char* path, int readFd, pid_t pid, int* status);

}  // namespace zuv

#endif
