// Starts a program as a child process and waits for it to end.
#ifndef ZUV_PLATFORM_PROCESS_LAUNCHER_H
#define ZUV_PLATFORM_PROCESS_LAUNCHER_H

namespace zuv {

// Runs argv[0] by its path (no shell, no PATH search) with argv as its
// arguments; argv ends with a null entry. The child gets /dev/null as stdin,
// one pipe as stdout and stderr whose lines go to the system log at info
// priority, no other descriptor of the caller, default signal dispositions and
// an empty signal mask. Returns once the child has ended, with its wait status
// in *status. Returns non-zero, with *status untouched and one error line
// logged, when the child cannot be started or waited for.
int launchAndWait(char* const argv[], int* status);

}  // namespace zuv

#endif
