// How a list of uid ranges is laid out in a blacklist chain and its
// sub-chains, so that a packet meets few owner matches however long the list.
#ifndef ZUV_REPLACE_LAYOUT_H
#define ZUV_REPLACE_LAYOUT_H

#include "replace/uid_set.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zuv {

enum class BlacklistKind { Data, Mms };

// The blacklist's top chain: "blacklist-data" or "blacklist-mms".
const char* chainOf(BlacklistKind kind);

struct LaidChain {
    std::string name;
    // Restore lines, each "-A <name> ...".
    std::vector<std::string> rules;
};

struct Layout {
    // chains[0] is the top chain, the one OUTPUT jumps to; the rest are its
    // sub-chains, named "<top>-<n>".
    std::vector<LaidChain> chains;
    size_t ruleCount() const;
};

// The shape of the tree of sub-chains. A node holding at most leafSize ranges
// is a leaf with one verdict rule per range; a larger one is split into at
// most fanOut children holding near-equal numbers of full leaves. An unlisted uid inside the listed
// span meets at most 1 + (fanOut - 1) * depth + leafSize owner matches.
struct LayoutShape {
    size_t fanOut;    // at least 2
    size_t leafSize;  // at least 1
};
constexpr size_t DEFAULT_FAN_OUT = 4;
constexpr size_t DEFAULT_LEAF_SIZE = 4;
constexpr LayoutShape DEFAULT_LAYOUT_SHAPE = {DEFAULT_FAN_OUT, DEFAULT_LEAF_SIZE};

// The kernel's bound on a chain's name.
constexpr size_t MAX_CHAIN_NAME = 28;

// The chains that reject (data) or drop (MMS) exactly the uids of ranges
// (ascending, disjoint, as mergeRanges gives them). An empty list is the top
// chain alone, empty. interfaces: for data, the output-interface patterns of
// the family (dataInterfacePatterns), at least one; MMS tests addresses and
// ignores them. REJECT's default reply exists in both families.
//
// Data's top chain tests the first pattern, lets packets through wlan+ and
// lo leave (when no pattern matches those too), then tests the rest; three
// or more of them that begin alike are tested behind one test of their
// shared prefix, in a sub-chain of their own, numbered after the tree's:
//   -A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
//   -A blacklist-data -o wlan+ -j RETURN
//   -A blacklist-data -o lo -j RETURN
//   -A blacklist-data -o pdp+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
//   -A blacklist-data -o c+ -g blacklist-data-4
//   -A blacklist-data-4 -o ccmni+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
Layout layOut(BlacklistKind kind, const std::vector<std::string>& interfaces, const std::vector<UidRange>& ranges,
              const LayoutShape& shape);

// Every chain costs the restore tool far more than a rule (on nft, 54,000
// chains took a minute where 3,600 took under 5 s), so very long lists get
// larger leaves: at most about MAX_LEAVES leaves, whatever the length.
constexpr size_t MAX_LEAVES = 1024;
LayoutShape shapeFor(size_t rangeCount);

// layOut with the shape for the list's length.
Layout layOut(BlacklistKind kind, const std::vector<std::string>& interfaces, const std::vector<UidRange>& ranges);

// A range as the owner match takes it: "10001" or "10001-10003".
std::string rangeText(const UidRange& range);

}  // namespace zuv

#endif
