// Starts a program as a child process and waits for it to end.
#ifndef ZUV_PLATFORM_PROCESS_LAUNCHER_H
#define ZUV_PLATFORM_PROCESS_LAUNCHER_H

#include "platform/wait_status.h"

#include <cstddef>
#include <string>

namespace zuv {

// Where the child's standard output goes. Its standard error always goes to
// the system log, line by line at info priority.
enum class ChildOutput {
    Log,      // line by line to the system log, with its standard error
    Capture,  // appended to LaunchOptions::captured, whole
};

struct LaunchOptions {
    // Written to the child's standard input, which is then closed; null gives
    // it /dev/null. A child that exits without reading it all is no error.
    const std::string* input = nullptr;
    // Above 0: a child still running this many milliseconds after it was
    // started is killed with SIGKILL and reaped, whatever it is doing.
    int timeLimitMs = 0;
    ChildOutput output = ChildOutput::Log;
    // For ChildOutput::Capture: stdout is appended here, NUL bytes and all;
    // null drops it.
    std::string* captured = nullptr;
    // For ChildOutput::Capture, above 0: a child whose stdout passes this
    // many bytes is killed with SIGKILL and reaped at once, and the launch
    // reports outputOverflowed; captured gets the first this many bytes.
    size_t captureLimitBytes = 0;
    // At 3 or above: a descriptor the child keeps (as its descriptor 3 or
    // under its own number, close-on-exec cleared), the one exception to
    // "no other descriptor of the caller". What it holds, such as a flock,
    // then lasts as long as the child, and whatever the child leaves it to.
    int keptDescriptor = -1;
    // For ChildOutput::Log, when set: the lines that would go to the log
    // are appended here instead, whole, up to 64 KiB; the caller decides
    // whether they are worth a log line (logChildOutput()).
    std::string* heldOutput = nullptr;
};

struct LaunchResult {
    // False when the child could not be started or waited for; one error line
    // naming the step that failed has been logged, and status is 0.
    bool started = false;
    // The time limit ran out: the child was killed and reaped.
    bool timedOut = false;
    // The captured output passed LaunchOptions::captureLimitBytes: the child
    // was killed and reaped, unless it had ended already; captured holds the
    // first captureLimitBytes bytes.
    bool outputOverflowed = false;
    // The captured output could not be stored (no memory for it): the child
    // was killed and reaped likewise; captured holds what was stored before.
    bool outputNotStored = false;
    // How the child ended. A child that stops is killed and reaped, but the
    // stop is what is reported.
    WaitStatus status;
};

// Runs argv[0] by its path (no shell, no PATH search) with argv as its
// arguments; argv ends with a null entry. The child gets no other descriptor
// of the caller than options.keptDescriptor, default signal dispositions and an empty signal mask. Returns
// once the child has ended and been reaped; output that descendants keep
// writing after that is not waited for. Never throws.
LaunchResult launch(char* const argv[], const LaunchOptions& options);

// launch() with the default options: stdin from /dev/null, output logged, no
// time limit. Returns non-zero, with *status untouched, when the child
// cannot be started or waited for.
int launchAndWait(char* const argv[], int* status);

// Logs output held by LaunchOptions::heldOutput as a launch would have.
void logChildOutput(const std::string& output);

}  // namespace zuv

#endif
