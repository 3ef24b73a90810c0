/*
 * Runs a program through runCapture and folds a run that never started into exit code -1, keeping
 * the captured text either way.
 */
#include "run_program.h"

#include "child_capture.h"

namespace zuv_test {

ProgramResult runProgram(const std::vector<std::string>& argv) {
    ChildResult run = runCapture(argv, ErrorOutput::WithOut);
    return {run.started ? run.exitCode : -1, run.out};
}

std::string joinedArgv(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

}  // namespace zuv_test
