// DataCtl::runIptablesCmd and runIpxtablesCmd: command lines to tool runs.
#include "firewall/settings.h"
#include "firewall/tool_runner.h"
#include "per_rule/command_line.h"
#include "platform/system_log.h"
#include "zuv_data.h"

#include <cstring>
#include <string>

using zuv::LOG_ERROR;
using zuv::logLine;

int DataCtl::runIptablesCmd(const char* cmd, IptIpVersion version) noexcept {
    if (cmd == nullptr) {
        logLine(LOG_ERROR, "runIptablesCmd(): null command");
        return 1;
    }
    const char* path = zuv::toolPath(version);
    std::string fullText = std::string(path) + ' ' + cmd;
    // A cut command would be a different command, so one that does not fit
    // the buffer is refused whole.
    if (fullText.size() > static_cast<size_t>(MAX_CMD_LEN - 1)) {
        zuv::logArgumentOverflow();
        return -1;
    }
    char buffer[MAX_CMD_LEN] = {};
    memcpy(buffer, fullText.data(), fullText.size());

    // The path is the first argument as it stands; only cmd is split.
    char* argv[MAX_CMD_ARGS];
    size_t pathLength = strlen(path);
    buffer[pathLength] = '\0';
    argv[0] = buffer;
    int argc = zuv::splitCommandLine(buffer + pathLength + 1, argv + 1, MAX_CMD_ARGS - 2);
    if (argc < 0) {
        zuv::logArgumentOverflow();
        return -1;
    }
    argv[argc + 1] = nullptr;
    return zuv::runAndReport(argv, fullText);
}

int DataCtl::runIpxtablesCmd(const char* cmd) noexcept {
    if (cmd == nullptr) {
        logLine(LOG_ERROR, "runIpxtablesCmd(): null command");
        return 1;
    }
    std::string waiting = std::string("-w ") + cmd;
    if (waiting.size() > static_cast<size_t>(MAX_CMD_LEN - 1)) {
        zuv::logArgumentOverflow();
        return -1;
    }
    int v4 = runIptablesCmd(waiting.c_str(), IPT_V4);
    int v6 = runIptablesCmd(waiting.c_str(), IPT_V6);
    return v4 | v6;
}
