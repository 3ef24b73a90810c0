#include "replace/tool_session.h"

#include "firewall/launch_seam.h"
#include "firewall/settings.h"
#include "replace/list_bound.h"

#include <cstddef>
#include <string>

namespace zuv {
namespace {


ToolOutcome judge(const LaunchResult& result, int limit) {
    ToolOutcome outcome;
    if (!result.started) {
        outcome.failure = "could not be started";
    } else if (result.timedOut) {
        outcome.failure = "timed out after " + std::to_string(limit) + " ms";
    } else if (result.outputOverflowed) {
        outcome.failure = "output over " + std::to_string(SAVE_OUTPUT_LIMIT_MIB) + " MiB";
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
    const char* argv[] = {path.c_str(), first, second, nullptr};
    // exec takes char* const[] but never writes through it.
    return judge(currentLaunch()(const_cast<char* const*>(argv), options), options.timeLimitMs);
}

}  // namespace

ToolOutcome saveFilterTable(DataCtl::IptIpVersion family, std::string* saved) {
    LaunchOptions options;
    options.output = ChildOutput::Capture;
    options.captured = saved;
    options.captureLimitBytes = SAVE_OUTPUT_LIMIT_BYTES;
    return run(std::string(toolPath(family)) + "-save", "-t", "filter", options);
}

ToolOutcome restoreNoFlush(DataCtl::IptIpVersion family, const std::string& text) {
    LaunchOptions options;
    options.input = &text;
    // The device's tool (1.4.20) reads a number after -w as the input file.
    return run(std::string(toolPath(family)) + "-restore", "--noflush", "-w", options);
}

}  // namespace zuv
