// How a list of uid ranges is laid out in a blacklist chain and its
// sub-chains, so that a packet meets few owner matches however long the list.
#ifndef ZUV_BLACKLIST_LAYOUT_H
#define ZUV_BLACKLIST_LAYOUT_H

#include "uid_set.h"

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

// The chains that reject (data) or drop (MMS) exactly the uids of ranges.
// The same text serves IPv4 and IPv6: REJECT's default reply exists in both.
Layout layOut(BlacklistKind kind, const std::vector<UidRange>& ranges);

// Whether name is chain or one of its sub-chains ("<chain>-<digits>").
bool isChainOrSubChain(const std::string& name, const char* chain);

}  // namespace zuv

#endif
