#include "replace/tool_session.h"

#include "firewall/launch_seam.h"
#include "firewall/settings.h"
#include "replace/list_bound.h"
#include "platform/lock_holders.h"
#include "platform/turn_lock.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace zuv {
namespace {


// The exit code of a tool (1.4.20) that met its lock held without -w. It
// has then read none of its input and committed nothing.
constexpr int kLockHeldExit = 4;
// The device's lock is held in bursts (netd at boot, on every connectivity
// change): a restore that met it tries again soon, not once a second as
// -w would.
constexpr auto kFirstRetryPause = std::chrono::milliseconds(2);
constexpr auto kLastRetryPause = std::chrono::milliseconds(5);
// The device's lock is this abstract unix socket (API 24).
constexpr const char* kToolLockSocket = "xtables";
// What such a tool says ("Another app is currently holding the xtables
// lock. ...").
constexpr const char* kLockHeldWords = "holding the xtables lock";

// A restore killed at its limit may have been waiting for its tools' flock
// all along: the line says so, and who held it, where /proc/locks tells.
std::string flockHeldBy() {
    const pid_t holder = toolLockFileHolder();
    return holder > 0 ? "; the tools' lock was held by " + describeProcess(holder) : "";
}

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
    options.captureLimitBytes = SAVE_OUTPUT_LIMIT_BYTES;
    return run(std::string(toolPath(family)) + "-save", "-t", "filter", options);
}

ToolOutcome restoreNoFlush(DataCtl::IptIpVersion family, const std::string& text, bool waitForLock) {
    using Clock = std::chrono::steady_clock;
    const std::string path = std::string(toolPath(family)) + "-restore";
    const int limit = replaceTimeLimitMs();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    // A lock held past this is held by something that will not let go soon:
    // the rest of the limit is the kernel commit's.
    const int lockWait = waitForLock ? std::max(limit / 2, 1) : 0;
    const Clock::time_point lockDeadline = Clock::now() + std::chrono::milliseconds(lockWait);
    auto pause = kFirstRetryPause;
    int tries = 0;
    // Only a tool that said so met its lock: exit 4 means other things too.
    bool everyRunNamedTheLock = true;
    // Without -w: where the tools' lock is the device's socket, a restore
    // that meets it held exits 4 at once and is tried again here; Debian's
    // legacy build waits for its flock with or without -w, and the nft build
    // takes no lock, so the same run suits all three.
    for (;;) {
        LaunchOptions options;
        options.input = &text;
        options.keptDescriptor = turnDescriptorForTools();
        // A run that met the lock says so in a line that a retry makes
        // worthless; any other run's lines go to the log as they would.
        std::string output;
        options.heldOutput = &output;
        // The first run gets the whole limit, a retry what is left of it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        options.timeLimitMs = tries++ == 0 ? limit : static_cast<int>(std::max<long long>(left, 1));
        const char* argv[] = {path.c_str(), "--noflush", nullptr};
        // exec takes char* const[] but never writes through it.
        const LaunchResult result = currentLaunch()(const_cast<char* const*>(argv), options);
        const bool lockHeld = result.started && !result.timedOut && result.status.exited() &&
                              result.status.exitCode() == kLockHeldExit;
        // A retry the limit cut short was still behind the lock, as far as
        // anyone can tell; the caller's fresh read says what it committed.
        const bool cutShort = tries > 1 && result.timedOut;
        if (!lockHeld && !cutShort) {
            logChildOutput(output);
            ToolOutcome outcome = judge(result, limit);
            if (result.timedOut) outcome.failure += flockHeldBy();
            return outcome;
        }
        everyRunNamedTheLock = everyRunNamedTheLock && (cutShort || output.find(kLockHeldWords) != std::string::npos);
        if (cutShort || Clock::now() + pause >= lockDeadline) {
            ToolOutcome outcome;
            outcome.lockHeld = !cutShort && everyRunNamedTheLock;
            outcome.failure = waitForLock || cutShort ? "the tools' lock was held for " +
                                                            std::to_string(cutShort ? limit : lockWait) + " ms"
                                                      : "the tools' lock was still held";
            bool hidden = false;
            const pid_t holder = abstractSocketHolder(kToolLockSocket, &hidden);
            if (holder > 0) outcome.failure += ", by " + describeProcess(holder);
            if (hidden) outcome.failure += ", by a process whose descriptors the SELinux policy keeps from view";
            return outcome;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLastRetryPause);
    }
}

}  // namespace zuv
