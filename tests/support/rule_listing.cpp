/*
 * Runs a listing tool through runProgram and splits its output into lines with the comments
 * dropped. A failed run is a non-fatal test failure, and the lines it printed are still returned.
 */
#include "rule_listing.h"

#include "run_program.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zuv_test {

std::vector<std::string> savedRules(const Backend& backend) {
    ProgramResult result = runProgram({backend.ipv4.save});
    EXPECT_EQ(result.exitCode, 0) << backend.ipv4.save << ": " << result.output;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        // Chain lines such as ":OUTPUT ACCEPT [0:0]", the table line and COMMIT stay in.
        if (line.rfind("#", 0) != 0) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> listRules(const std::string& tool, bool counters, const std::string& chain) {
    std::vector<std::string> argv = {tool, "-w", "-S"};
    // -S takes the chain as its optional argument, so the name has to follow it directly, before
    // -v.
    if (!chain.empty()) argv.push_back(chain);
    if (counters) argv.push_back("-v");
    ProgramResult result = runProgram(argv);
    EXPECT_EQ(result.exitCode, 0) << joinedArgv(argv) << ": " << result.output;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        // iptables-nft warns about tables of the other backend; not a rule.
        if (line.rfind("# ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

}  // namespace zuv_test
