// The tool runs and log lines of the blacklists, spelt out on the test side
// for tables of expected runs: the IPv4 tool at its built-in path, the four
// steps of a chain's preparation, one rule per uid and address or pattern.
#ifndef ZUV_TESTS_RULES_H
#define ZUV_TESTS_RULES_H

#include "launch_recorder.h"
#include "log_capture.h"

#include <string>
#include <vector>

namespace zuv_test {
namespace rules {

inline const std::string kIptables = "/system/bin/iptables";

inline std::vector<Argv> prepareRuns(const std::string& chain) {
    return {{kIptables, "-w", "-N", chain},
            {kIptables, "-w", "-D", "OUTPUT", "-j", chain},
            {kIptables, "-w", "-A", "OUTPUT", "-j", chain},
            {kIptables, "-w", "-F", chain}};
}

inline Argv mmsRun(const std::string& uid, const std::string& address) {
    return {kIptables, "-A", "blacklist-mms", "-m", "owner", "--uid-owner", uid, "-d", address, "-j", "DROP"};
}

inline Argv dataRun(const std::string& uid, const std::string& pattern) {
    return {kIptables, "-A", "blacklist-data", "-m", "owner", "--uid-owner", uid, "-o", pattern, "-j", "REJECT"};
}

// The runs of a preparation of chain, then the given ones.
inline std::vector<Argv> preparedThen(const std::string& chain, const std::vector<Argv>& then) {
    std::vector<Argv> runs = prepareRuns(chain);
    runs.insert(runs.end(), then.begin(), then.end());
    return runs;
}

// The runner's lines for one run; args is the command after the tool's path.
inline LogEntry ran(const std::string& args) { return info("runIptablesCmd " + kIptables + " " + args); }
inline LogEntry failed(int status, const std::string& args) {
    return error("runIptablesCmd(): res=1 status=" + std::to_string(status) + " failed " + kIptables + " " + args);
}

}  // namespace rules
}  // namespace zuv_test

#endif
