// Launchers written here as yardsticks for the library's own: the least a
// caller could do to run a tool, and the fork-based way the platform offers.
#ifndef ZUV_BENCH_REFERENCE_LAUNCHERS_H
#define ZUV_BENCH_REFERENCE_LAUNCHERS_H

#include <string>

namespace bench {

// posix_spawn and waitpid, nothing more, except that the child's standard
// output and error go to quietFd (two dup2 calls in the child) so that the
// tool's complaints do not flood the terminal. Returns the wait status, or
// -1 when the child could not be started or waited for.
int spawnAndWait(char* const argv[], int quietFd);

// Like spawnAndWait, with the child's standard output and error sent to one
// pipe that is read to its end before the wait: the least a launcher does
// that hands a tool's output on, as the library logs it.
int spawnReadAndWait(char* const argv[]);

// fork, execv in the child, waitpid in the parent: the child starts as a
// copy of the caller, so its cost grows with the caller's memory.
int forkExecWait(char* const argv[]);

// Like spawnAndWait, with the child's standard input read from inputFd.
int spawnWithInput(char* const argv[], int inputFd, int quietFd);

// Runs argv and returns what it wrote to standard output; *status gets the
// wait status (-1 when it could not be run).
std::string captureOutput(char* const argv[], int* status);

}  // namespace bench

#endif
