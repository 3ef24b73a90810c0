// Whole filter tables for the packet-path benchmark, written as restore
// input: the one-rule-per-uid layout that enableData builds, and trees of
// uid-range chains with a chosen fan-out and leaf size.
#ifndef ZUV_BENCH_LAYOUT_TEXTS_H
#define ZUV_BENCH_LAYOUT_TEXTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Chain {
    std::string name;
    std::vector<std::string> rules;  // each "-A <name> ..."
};

struct Range {
    uint32_t first;
    uint32_t last;
};

// count uids from FIRST_UID, every one (contiguous) or every other one
// (alternating: 10000, 10002, ...).
std::vector<uint32_t> listedUids(int count, bool alternating);

// "10000|10002|…" of listedUids.
std::string uidListText(const std::vector<uint32_t>& uids);

// Runs of consecutive uids of an ascending list.
std::vector<Range> rangesOf(const std::vector<uint32_t>& uids);

// blacklist-data as enableData leaves it: per uid, one rule per pattern.
std::vector<Chain> perUidLayout(const std::vector<uint32_t>& uids);

// blacklist-data with one rule per pattern matching the whole span of the
// list and going to the root of a tree of sub-chains: inner chains hold up
// to fanOut rules "--uid-owner A-B -g <child>", leaves up to leafSize
// rules "--uid-owner R -j REJECT". Sub-chains are numbered breadth-first
// from the root, "blacklist-data-1".
std::vector<Chain> treeLayout(const std::vector<Range>& ranges, size_t fanOut, size_t leafSize);

// Input for a restore without --noflush: the filter table holds exactly
// these chains, OUTPUT jumping to the first, and nothing else. No chains:
// an empty filter table.
std::string wholeTableText(const std::vector<Chain>& chains);

size_t ruleCount(const std::vector<Chain>& chains);

}  // namespace bench

#endif
