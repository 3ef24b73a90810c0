// Runs a program with its standard output and error taken together, for
// tests that only need to know whether it succeeded and what it said.
#ifndef ZUV_TESTS_RUN_PROGRAM_H
#define ZUV_TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace zuv_test {

struct ProgramResult {
    int exitCode;        // -1 when it could not be run or did not exit normally
    std::string output;  // stdout and stderr together, or why it could not be run
};

// Runs a program by absolute path in the calling thread's namespace and waits.
ProgramResult runProgram(const std::vector<std::string>& argv);

// The arguments joined by spaces, for failure messages.
std::string joinedArgv(const std::vector<std::string>& argv);

}  // namespace zuv_test

#endif
