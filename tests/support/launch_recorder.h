// Stands in for the process launcher for one test: every tool run the
// library makes is recorded in-process and answered as the test says, and
// nothing is started.
#ifndef ZUV_TESTS_LAUNCH_RECORDER_H
#define ZUV_TESTS_LAUNCH_RECORDER_H

#include <string>
#include <vector>

namespace zuv_test {

using Argv = std::vector<std::string>;

// How a recorded run ends, as the launcher would report it.
struct RunOutcome {
    bool started;
    int status;  // the wait status, as waitpid stores it
};

inline RunOutcome exitsWith(int code) { return {true, code << 8}; }
inline RunOutcome killedBy(int signal) { return {true, signal}; }
// The launcher could not start the tool (it has logged why).
inline RunOutcome notStarted() { return {false, 0}; }

// Only one at a time: it takes the launcher's place for its lifetime.
class LaunchRecorder {
public:
    LaunchRecorder();
    ~LaunchRecorder();
    LaunchRecorder(const LaunchRecorder&) = delete;
    LaunchRecorder& operator=(const LaunchRecorder&) = delete;

    // Every later run with exactly this argument vector ends so; any other
    // run exits with 0.
    void answer(const Argv& run, RunOutcome outcome);

    // Every run so far, in order, the tool's path first.
    std::vector<Argv> runs() const;
};

}  // namespace zuv_test

#endif
