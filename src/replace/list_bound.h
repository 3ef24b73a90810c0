// How much a read may take, and the longest list a replace lays: one whose
// layout, beside the other kind's longest, still saves within that bound, so
// that every list laid can be read, and so lifted, again.
#ifndef ZUV_REPLACE_LIST_BOUND_H
#define ZUV_REPLACE_LIST_BOUND_H

#include <cstddef>

namespace zuv {

// What a save tool's output may reach before the read is killed: a bound on
// what a read that never ends can cost the caller.
constexpr size_t SAVE_OUTPUT_LIMIT_MIB = 64;
constexpr size_t SAVE_OUTPUT_LIMIT_BYTES = SAVE_OUTPUT_LIMIT_MIB << 20;

// A range at its longest as the save prints its leaf rule back, newline
// included: "-A blacklist-data-1023 -m owner --uid-owner
// 4294967292-4294967293 -j REJECT --reject-with icmp6-port-unreachable".
// A leaf rule names no interface, so the interface table does not add to it.
constexpr size_t MAX_SAVED_BYTES_PER_RANGE = 113;

// Room for what does not grow with the list: the tree's inner chains (at
// most about MAX_LEAVES leaves), the top chain's entry rules (a few per
// interface pattern) and the rules of other programs in the same table.
constexpr size_t SAVE_ALLOWANCE_BYTES = size_t{2} << 20;

// Data and MMS share the IPv4 table: each gets half the bound.
constexpr size_t MAX_LIST_RANGES =
    (SAVE_OUTPUT_LIMIT_BYTES / 2 - SAVE_ALLOWANCE_BYTES) / MAX_SAVED_BYTES_PER_RANGE;

}  // namespace zuv

#endif
