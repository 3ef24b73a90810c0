// What the benchmarks share: their settings, the timed runs of the
// library and of a plain loop, and checks on the firewall they built.
#ifndef ZUV_BENCH_HARNESS_H
#define ZUV_BENCH_HARNESS_H

#include "data_commands.h"
#include "private_netns.h"

#include <string>
#include <vector>

namespace bench {

const char* const LEGACY_TOOL = "/usr/sbin/iptables-legacy";
const char* const LEGACY_RESTORE = "/usr/sbin/iptables-legacy-restore";
const char* const NFT_TOOL = "/usr/sbin/iptables-nft";
const char* const NFT_RESTORE = "/usr/sbin/iptables-nft-restore";

struct Settings {
    bool quick = false;
    std::string workDir;       // private scratch directory (lock file, restore inputs)
    std::string exitZeroTool;  // path of the tool that exits 0 at once
    int quietFd = -1;          // /dev/null, for the output of the reference loops
    PrivateNetns firewallNs;   // private namespace the process is in at start
    std::string beforeLibrary; // an older build's libzuv_data.so to time beside this one; empty: none
    std::string beforeName;    // what the page calls it (a commit)
};

// One headline figure for the top of the page.
struct Headline {
    std::string what;
    std::string figure;
    std::string goal;
    std::string met;
};

[[noreturn]] void fail(const std::string& why);

// Stops the benchmark unless the process is in a namespace of its own.
void requirePrivateNetns();

// enableData through the controller over uids, with tool as the IPv4 tool.
// Stops the benchmark unless it answers 1.
double timeEnableData(const std::string& tool, const std::string& uids);

// The same runs made by a plain posix_spawn loop. With mustSucceed, stops
// the benchmark unless every run exits 0.
double timeSpawnLoop(const CommandTable& commands, int quietFd, bool mustSucceed);

// The same runs by a posix_spawn loop that reads each child's output from a
// pipe to its end before the wait; every run must exit 0.
double timePipeLoop(const CommandTable& commands);

// The same runs made by fork, execv and waitpid; every run must exit 0.
double timeForkLoop(const CommandTable& commands);

// "tool -S": the whole filter table as rules. Private namespace only.
std::string firewallListing(const std::string& tool);

// Lines of the listing that are rules of the data chain.
int dataRuleCount(const std::string& listing);

// Runs argv (path first) with text on its standard input and its output
// to quietFd; the wait status, or -1 when it could not be run.
int runWithInput(std::vector<std::string> argv, const std::string& text, int quietFd);

// A round's order of n variants, rotated each round so that no variant
// always runs first: slow drift of the machine spreads over all of them.
std::vector<int> roundOrder(int round, int n);

}  // namespace bench

#endif
