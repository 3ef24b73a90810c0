// Stands in for the process launcher for one test: every tool run the
// library makes is recorded in-process, with the options it was launched
// with, and answered as the test says; nothing is started. The replace calls
// take turns under a lock name of the recorder's own while it is in place.
#ifndef ZUV_TESTS_LAUNCH_RECORDER_H
#define ZUV_TESTS_LAUNCH_RECORDER_H

#include "library_settings.h"
#include "platform/process_launcher.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace zuv_test {

using Argv = std::vector<std::string>;

// How a recorded run ends, as the launcher would report it.
struct RunOutcome {
    bool started;
    int status;  // the wait status, as waitpid stores it
    // The run was killed at its time limit (status then says how it ended).
    bool timedOut = false;
    // What the run printed on stdout: handed to a run that captures it, else
    // dropped.
    std::string output = {};
};

inline RunOutcome exitsWith(int code) { return {true, code << 8}; }
inline RunOutcome killedBy(int signal) { return {true, signal}; }
// The launcher could not start the tool (it has logged why).
inline RunOutcome notStarted() { return {false, 0}; }
// Killed with SIGKILL when its time limit ran out.
inline RunOutcome timesOut() { return {true, 9, true}; }
// Exits with 0 after printing text on stdout.
inline RunOutcome prints(const std::string& text) { return {true, 0, false, text}; }

// A run as the launcher was asked for it: its argument vector and options.
struct RecordedRun {
    Argv argv;
    // The options' input, and whether there was one (else stdin is /dev/null).
    bool hasInput = false;
    std::string input;
    int timeLimitMs = 0;
    zuv::ChildOutput output = zuv::ChildOutput::Log;
    // The descriptor the run keeps (the replace turn's), -1 for none; not
    // compared: the number is whatever the turn's open got.
    int keptDescriptor = -1;

    bool operator==(const RecordedRun& other) const {
        return argv == other.argv && hasInput == other.hasInput && input == other.input &&
               timeLimitMs == other.timeLimitMs && output == other.output;
    }
};

std::ostream& operator<<(std::ostream& out, const RecordedRun& run);

// Only one at a time: it takes the launcher's place for its lifetime, and
// sets the library's data interfaces to kOneInterface (replace_texts.h), so
// that the restore texts a test states stay short.
class LaunchRecorder {
public:
    LaunchRecorder();
    ~LaunchRecorder();
    LaunchRecorder(const LaunchRecorder&) = delete;
    LaunchRecorder& operator=(const LaunchRecorder&) = delete;

    // The lock file the replace and check calls take their turn on.
    const std::string& lockPath() const { return privateLockPath(); }

    // Every later run with exactly this argument vector ends so; any other
    // run exits with 0 and prints nothing.
    void answer(const Argv& run, RunOutcome outcome);
    // The run-th run (1-based, counted from the recorder's start) ends so,
    // whatever its argument vector: this answer goes before answer()'s.
    void answerRun(size_t run, RunOutcome outcome);

    // Every run so far, in order, the tool's path first.
    std::vector<Argv> runs() const;
    // The same runs with the options each was launched with.
    std::vector<RecordedRun> recorded() const;

private:
    // Test programs that run side by side do not wait for each other's turn.
    LibrarySettings settings_;
};

}  // namespace zuv_test

#endif
