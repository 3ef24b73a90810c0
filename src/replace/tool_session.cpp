#include "replace/tool_session.h"

#include "firewall/launch_seam.h"
#include "firewall/settings.h"
#include "platform/turn_lock.h"

#include <cstddef>
#include <string>

namespace zuv {
namespace {

// The largest layout the library writes (100,000 alternating uids) saves in
// about 6 MiB: ten times that is room for any foreign rules beside it, and
// a bound on what a read that never ends can cost the caller.
constexpr size_t kSaveOutputLimitMiB = 64;

ToolOutcome judge(const LaunchResult& result, int limit) {
    ToolOutcome outcome;
    if (!result.started) {
        outcome.failure = "could not be started";
    } else if (result.timedOut) {
        outcome.failure = "timed out after " + std::to_string(limit) + " ms";
    } else if (result.outputOverflowed) {
        outcome.failure = "output over " + std::to_string(kSaveOutputLimitMiB) + " MiB";
    } else if (result.outputNotStored) {
        outcome.failure = "out of memory for its output";
    } else if (!result.status.succeeded()) {
        outcome.failure = result.status.describe();
    } else {
        outcome.ok = true;
    }
    return outcome;
}

ToolOutcome run(const std::string& path, const char* first, const char* second, LaunchOptions options) {
    options.timeLimitMs = replaceTimeLimitMs();
    // The tool holds the turn with its caller: should the caller be killed,
    // the next caller still waits until the tool has ended, and then reads
    // whatever it did.
    options.keptDescriptor = turnDescriptorForTools();
    const char* argv[] = {path.c_str(), first, second, nullptr};
    // exec takes char* const[] but never writes through it.
    return judge(currentLaunch()(const_cast<char* const*>(argv), options), options.timeLimitMs);
}

}  // namespace

ToolOutcome saveFilterTable(DataCtl::IptIpVersion family, std::string* saved) {
    LaunchOptions options;
    options.output = ChildOutput::Capture;
    options.captured = saved;
    options.captureLimitBytes = kSaveOutputLimitMiB << 20;
    return run(std::string(toolPath(family)) + "-save", "-t", "filter", options);
}

ToolOutcome restoreNoFlush(DataCtl::IptIpVersion family, const std::string& text) {
    LaunchOptions options;
    options.input = &text;
    // The device's tool (1.4.20) reads a number after -w as the input file.
    return run(std::string(toolPath(family)) + "-restore", "--noflush", "-w", options);
}

}  // namespace zuv
