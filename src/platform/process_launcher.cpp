/*
 * Runs a launch in a fixed order: open the pipes, start the child, close the parent's copies of
 * the child's ends, then supervise until it is reaped. A failure before supervision returns a
 * default result, whose started is false.
 */
#include "platform/process_launcher.h"

#include "platform/child_pipes.h"
#include "platform/child_session.h"
#include "platform/child_start.h"
#include "platform/launch_failure.h"
#include "platform/output_lines.h"

#include <cerrno>

namespace zuv {

LaunchResult launch(char* const argv[], const LaunchOptions& options) {
    ChildPipes pipes;
    const char* step = nullptr;
    if (!pipes.open(options.input != nullptr, options.output == ChildOutput::Capture, &step)) {
        logLaunchFailure(argv[0], step, errno);
        return LaunchResult{};
    }
    ChildFds fds = pipes.childEnds();
    fds.kept = options.keptDescriptor >= 3 ? options.keptDescriptor : -1;
    pid_t pid = startChild(argv, fds);
    // Must come before supervision: while the parent still holds a write end, reading the output
    // could never reach end of file.
    pipes.closeChildEnds();
    if (pid < 0) {
        return LaunchResult{};
    }
    return superviseChild(argv[0], pid, pipes, options);
}

void logChildOutput(const std::string& output) {
    OutputLines lines;
    lines.feed(output.data(), output.size());
    lines.finish();
}

int launchAndWait(char* const argv[], int* status) {
    LaunchResult result = launch(argv, LaunchOptions{});
    if (!result.started) {
        return -1;
    }
    *status = result.status.raw();
    return 0;
}

}  // namespace zuv
