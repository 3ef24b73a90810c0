#include "firewall/tool_runner.h"

#include "firewall/launch_seam.h"
#include "firewall/settings.h"
#include "platform/system_log.h"

namespace zuv {

std::string joinArgs(const char* const* args, size_t count) {
    std::string joined;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            joined += ' ';
        }
        joined += args[i];
    }
    return joined;
}

void logArgumentOverflow() { logLine(LOG_ERROR, "iptables argument overflow"); }

int runAndReport(char* const argv[], const std::string& fullText) {
    LaunchResult result = currentLaunch()(argv, LaunchOptions{});
    // A tool that could not be started reports status 0.
    bool failed = !result.started || !result.status.succeeded();
    if (failed) {
        // Read by log parsers as it stands: res is 1 on every failure, whatever the cause.
        logLine(LOG_ERROR, "runIptablesCmd(): res=%d status=%d failed %s", 1, result.status.raw(), fullText.c_str());
    }
    logLine(LOG_INFO, "runIptablesCmd %s", fullText.c_str());
    return failed ? 1 : 0;
}

int runToolArgs(DataCtl::IptIpVersion version, const char* const* args, size_t count) {
    if (count + 1 > static_cast<size_t>(DataCtl::MAX_CMD_ARGS - 1)) {
        logArgumentOverflow();
        return -1;
    }
    const char* argv[DataCtl::MAX_CMD_ARGS];
    argv[0] = toolPath(version);
    for (size_t i = 0; i < count; ++i) {
        argv[i + 1] = args[i];
    }
    argv[count + 1] = nullptr;
    // exec takes char* const[] but never writes through it.
    return runAndReport(const_cast<char* const*>(argv), joinArgs(argv, count + 1));
}

}  // namespace zuv
