/*
 * Turns a Backend into one record per address family, and runs or lists rules with the tool that
 * record names.
 */
#include "families.h"

#include <gtest/gtest.h>

namespace zuv_test {

Family ipv4Of(const Backend& backend) {
    // The default reject reply has a different name in each family, so the expected text is kept
    // per family.
    return {"IPv4", backend.ipv4.tool, backend.ipv4.save, "REJECT --reject-with icmp-port-unreachable"};
}

Family ipv6Of(const Backend& backend) {
    return {"IPv6", backend.ipv6.tool, backend.ipv6.save, "REJECT --reject-with icmp6-port-unreachable"};
}

std::vector<Family> familiesOf(const Backend& backend) { return {ipv4Of(backend), ipv6Of(backend)}; }

bool runTool(const std::string& tool, const Lines& args) {
    // With -w the tool waits for a lock held by another run instead of failing at once.
    Lines argv = {tool, "-w"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult run = runProgram(argv);
    if (run.exitCode != 0) {
        std::string line;
        for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
        ADD_FAILURE() << line << " exited " << run.exitCode << ": " << run.output;
        return false;
    }
    return true;
}

Lines listingOf(const Family& family) { return listRules(family.tool); }

}  // namespace zuv_test
