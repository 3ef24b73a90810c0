// What enableMms, enableData and the command runner run and log, spelt out
// on the test side for tables of expected runs and lines, whichever double
// stands in for the tool: the four steps of a chain's preparation, one rule
// per uid and address or pattern, the runner's two lines for a run.
#ifndef ZUV_TESTS_EXPECTED_RUNS_H
#define ZUV_TESTS_EXPECTED_RUNS_H

#include "log_capture.h"

#include <string>
#include <utility>
#include <vector>

namespace zuv_test {

using Argv = std::vector<std::string>;

// The IPv4 tool's built-in path, which the launch recorder leaves in place.
inline const std::string kIptables = "/system/bin/iptables";

// The four steps of a chain's preparation, in order: each one's arguments
// after the tool's path.
inline std::vector<Argv> prepareArgs(const std::string& chain) {
    return {{"-w", "-N", chain}, {"-w", "-D", "OUTPUT", "-j", chain}, {"-w", "-A", "OUTPUT", "-j", chain},
            {"-w", "-F", chain}};
}

// The same steps as the runner is given them: the arguments joined by spaces.
inline std::vector<std::string> prepareCommands(const std::string& chain) {
    std::vector<std::string> commands;
    for (const Argv& args : prepareArgs(chain)) {
        std::string command;
        for (const std::string& arg : args) command += (command.empty() ? "" : " ") + arg;
        commands.push_back(command);
    }
    return commands;
}

// The runner's lines for one run; fullText is the tool's path, a space and
// the command.
inline LogEntry ranLine(const std::string& fullText) { return info("runIptablesCmd " + fullText); }
inline LogEntry failedLine(int status, const std::string& fullText) {
    return error("runIptablesCmd(): res=1 status=" + std::to_string(status) + " failed " + fullText);
}

// The same runs and lines for the IPv4 tool at one path.
class ExpectedRuns {
public:
    explicit ExpectedRuns(std::string tool) : tool_(std::move(tool)) {}

    const std::string& tool() const { return tool_; }

    std::vector<Argv> prepareRuns(const std::string& chain) const {
        std::vector<Argv> runs;
        for (Argv args : prepareArgs(chain)) {
            args.insert(args.begin(), tool_);
            runs.push_back(args);
        }
        return runs;
    }

    Argv mmsRun(const std::string& uid, const std::string& address) const {
        return {tool_, "-A", "blacklist-mms", "-m", "owner", "--uid-owner", uid, "-d", address, "-j", "DROP"};
    }

    Argv dataRun(const std::string& uid, const std::string& pattern) const {
        return {tool_, "-A", "blacklist-data", "-m", "owner", "--uid-owner", uid, "-o", pattern, "-j", "REJECT"};
    }

    // The runs of a preparation of chain, then the given ones.
    std::vector<Argv> preparedThen(const std::string& chain, const std::vector<Argv>& then) const {
        std::vector<Argv> runs = prepareRuns(chain);
        runs.insert(runs.end(), then.begin(), then.end());
        return runs;
    }

    // The runner's lines for one run; args is the command after the path.
    LogEntry ran(const std::string& args) const { return ranLine(tool_ + " " + args); }
    LogEntry failed(int status, const std::string& args) const { return failedLine(status, tool_ + " " + args); }

    // Log of a preparation whose first two steps ended with the given results
    // (0, or 1 with a tool exit code of 1) and whose last two succeeded.
    std::vector<LogEntry> prepareLines(const std::string& chain, int addRes = 0, int removeRes = 0) const {
        const std::vector<std::string> cmds = prepareCommands(chain);
        std::vector<LogEntry> lines;
        if (addRes) lines.push_back(failed(256, cmds[0]));
        lines.push_back(ran(cmds[0]));
        lines.push_back(error("prepare add res: " + std::to_string(addRes)));
        if (removeRes) lines.push_back(failed(256, cmds[1]));
        lines.push_back(ran(cmds[1]));
        lines.push_back(error("prepare remove res: " + std::to_string(removeRes)));
        lines.push_back(ran(cmds[2]));
        lines.push_back(ran(cmds[3]));
        return lines;
    }

private:
    std::string tool_;
};

}  // namespace zuv_test

#endif
