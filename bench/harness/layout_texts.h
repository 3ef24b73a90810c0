// Whole filter tables for the packet-path benchmark, written as restore
// input: the one-rule-per-uid layout that enableData builds, and the
// library's trees of uid-range chains, in its own shape or another.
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

// count uids from FIRST_UID, every one (contiguous) or every other one
// (alternating: 10000, 10002, ...).
std::vector<uint32_t> listedUids(int count, bool alternating);

// "10000|10002|…" of listedUids.
std::string uidListText(const std::vector<uint32_t>& uids);

// blacklist-data as enableData leaves it: per uid, one rule per pattern.
std::vector<Chain> perUidLayout(const std::vector<uint32_t>& uids);

// blacklist-data and its sub-chains as the library lays the list out in
// IPv4 with its default table, with the shape it picks for the list's length
// or with another.
std::vector<Chain> libraryLayout(const std::vector<uint32_t>& uids);
std::vector<Chain> libraryLayout(const std::vector<uint32_t>& uids, size_t fanOut, size_t leafSize);

// The library's tree for the list, under a top chain that tests the
// interfaces another way, for the packet benchmark's comparison of forms:
enum class InterfaceForm {
    FlatEight,   // enableData's eight patterns, one entry rule each: the layout before 464xlat
    Flat,        // every IPv4 pattern of the default table, one entry rule each
    SpanFirst,   // a uid outside the list's span leaves first, then Flat
    LeaveEarly,  // the first pattern, wlan+ and lo leave, then the rest one by one
};
std::vector<Chain> interfaceFormLayout(const std::vector<uint32_t>& uids, InterfaceForm form);

// Input for a restore without --noflush: the filter table holds exactly
// these chains, OUTPUT jumping to the first, and nothing else. No chains:
// an empty filter table.
std::string wholeTableText(const std::vector<Chain>& chains);

size_t ruleCount(const std::vector<Chain>& chains);

}  // namespace bench

#endif
