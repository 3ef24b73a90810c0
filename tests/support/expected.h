// What a successful chain preparation runs and logs, for tests that state
// whole ordered lists of runs and log lines.
#ifndef ZUV_TESTS_EXPECTED_H
#define ZUV_TESTS_EXPECTED_H

#include "fake_firewall.h"
#include "log_capture.h"

#include <string>
#include <vector>

namespace zuv_test {

inline std::vector<std::string> prepareCommands(const std::string& chain) {
    return {"-w -N " + chain, "-w -D OUTPUT -j " + chain, "-w -A OUTPUT -j " + chain, "-w -F " + chain};
}

inline std::vector<Argv> prepareRuns(const FakeFirewall& fw, const std::string& chain) {
    std::vector<Argv> runs;
    for (const std::string& cmd : prepareCommands(chain)) runs.push_back(fw.v4Run(cmd));
    return runs;
}

inline LogEntry ranLine(const std::string& fullText) { return info("runIptablesCmd " + fullText); }

inline LogEntry failedLine(int status, const std::string& fullText) {
    return error("runIptablesCmd(): res=1 status=" + std::to_string(status) + " failed " + fullText);
}

// Log of a preparation whose first two steps ended with the given results
// (0, or 1 with a tool exit code of 1) and whose last two succeeded.
inline std::vector<LogEntry> prepareLines(const FakeFirewall& fw, const std::string& chain, int addRes = 0,
                                          int removeRes = 0) {
    std::vector<std::string> cmds = prepareCommands(chain);
    std::vector<LogEntry> lines;
    if (addRes) lines.push_back(failedLine(256, fw.v4() + " " + cmds[0]));
    lines.push_back(ranLine(fw.v4() + " " + cmds[0]));
    lines.push_back(error("prepare add res: " + std::to_string(addRes)));
    if (removeRes) lines.push_back(failedLine(256, fw.v4() + " " + cmds[1]));
    lines.push_back(ranLine(fw.v4() + " " + cmds[1]));
    lines.push_back(error("prepare remove res: " + std::to_string(removeRes)));
    lines.push_back(ranLine(fw.v4() + " " + cmds[2]));
    lines.push_back(ranLine(fw.v4() + " " + cmds[3]));
    return lines;
}

}  // namespace zuv_test

#endif
