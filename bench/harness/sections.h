// The benchmarks; each returns its section of the results page.
#ifndef ZUV_BENCH_SECTIONS_H
#define ZUV_BENCH_SECTIONS_H

#include "harness.h"

#include <string>
#include <vector>

namespace bench {

// enableData against a plain spawn loop making the same runs.
std::string runOverhead(const Settings& settings, std::vector<Headline>* headlines);

// enableData, and a fork-based loop, from a caller holding more and more memory.
std::string runCallerMemory(const Settings& settings, std::vector<Headline>* headlines);

// replaceDataBlacklist over growing uid lists, beside enableData, one bare
// restore per family and, when settings name one, an older build's
// replaceDataBlacklist. Also writes the figures for the plot to plotData.
std::string runScaling(const Settings& settings, std::vector<Headline>* headlines, const std::string& plotData);

// The send rate of a uid that is not listed, per layout and list length,
// against an empty firewall. Also writes the figures for the plot.
std::string runPacketPath(const Settings& settings, std::vector<Headline>* headlines, const std::string& plotData);

// Datagrams a listed uid gets out while its blacklist is replaced in a loop,
// on the old path and on the new.
std::string runNeverOpen(const Settings& settings, std::vector<Headline>* headlines);

// The turn every replace call takes (queue, lock file, ticket, flock),
// uncontended.
std::string runReplaceLock(const Settings& settings, std::vector<Headline>* headlines);

// The turn under the fairness loop, and a replace behind the device tools'
// socket lock held in bursts.
std::string runTurnContention(const Settings& settings, std::vector<Headline>* headlines);

// checkDataBlacklist over a list in force against the reads it makes, on
// both backends.
std::string runCheck(const Settings& settings, std::vector<Headline>* headlines);

// replaceDataBlacklist of the list in force against one that changes it,
// on both backends.
std::string runReapply(const Settings& settings, std::vector<Headline>* headlines);

// zuvkeeper's idle cost, its memory over many periods, and how long a
// block stays lifted until it repairs it or applies a new file.
std::string runKeeper(const Settings& settings, std::vector<Headline>* headlines);
// Its table watch alone (part of runKeeper): the tamper window, idle cost;
// either part alone for a developer's run.
struct WatchParts {
    bool tamper = true;
    bool idle = true;
};
std::string runKeeperWatch(const Settings& settings, std::vector<Headline>* headlines, WatchParts parts);

}  // namespace bench

#endif
