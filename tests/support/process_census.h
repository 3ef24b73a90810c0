// What the test process holds: its children, waited-for or not, and its
// open descriptors. Read from /proc, so a leak shows whatever caused it.
#ifndef ZUV_TESTS_PROCESS_CENSUS_H
#define ZUV_TESTS_PROCESS_CENSUS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuv_test {

// Processes whose parent is this process, running or zombie.
std::vector<pid_t> childProcesses();

// The state letter of a process from /proc ('S' sleeping, 'T' stopped,
// 'Z' zombie...), or '?' when it is gone.
char processState(pid_t pid);

// True when waitpid(-1, WNOHANG) says this process has no child at all
// (ECHILD): none running, none left unreaped.
bool hasNoChildToWaitFor();

// The descriptors open in this process, each as "N -> target".
std::vector<std::string> openDescriptors();

}  // namespace zuv_test

#endif
