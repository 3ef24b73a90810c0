// Whether one family's table holds a blacklist exactly as the library lays
// it, and if not, how it differs. Pure: what a read found in, words out.
#ifndef ZUV_REPLACE_LAYOUT_MATCH_H
#define ZUV_REPLACE_LAYOUT_MATCH_H

#include "replace/layout.h"
#include "replace/saved_blacklist.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zuv {

// The saved rule is the laid one as the save tool prints it back: the same
// text, or a REJECT with its family's default reply spelt out.
bool sameRule(const std::string& saved, const std::string& laid);

// The first place where a blacklist's chains depart from the rules expected
// of them.
struct RuleDifference {
    std::string chain;  // "" when there is no difference
    bool chainMissing = false;
    size_t rule = 0;       // 1-based position in the chain
    std::string found;     // the rule there as read; "" when the chain ends before it
    std::string expected;  // the rule that belongs there; "" when the chain should end before it

    bool none() const { return chain.empty(); }
    // `blacklist-data rule 1 is "FOUND", expected "EXPECTED"`,
    // `blacklist-data rule 9 missing, expected "EXPECTED"`,
    // `blacklist-data rule 9 is "FOUND", expected no more rules`,
    // `chain blacklist-data-2 missing`.
    std::string describe() const;
};

// Walks the layout's chains in order, each rule against the saved one in its
// place. Chains of the blacklist's names that the layout does not use do not
// count: nothing of the layout reaches them.
RuleDifference firstRuleDifference(const SavedBlacklist& saved, const Layout& layout);

// What a blacklist's chains hold, read back as one of the two layouts the
// library lays: the tree of the replace functions, or enableData's and
// enableMms's rules per uid (one per interface pattern or address).
struct HeldList {
    enum class Form { Absent, Tree, PerUid, Altered };
    Form form = Form::Absent;
    // Tree: the ranges its leaves block, ascending; none for an empty chain.
    std::vector<UidRange> ranges;
    // PerUid: each uid as the rules name it, in rule order.
    std::vector<std::string> uids;
    // Altered: where the chains first depart from the layout they come
    // closest to: the tree of the ranges their reachable leaves block, or,
    // when the top chain reaches no sub-chain, the rules per uid of the uids
    // its rules name.
    RuleDifference difference;
};

// Only the chains the top chain reaches count. interfaces: the family's data
// interface patterns, as layOut takes them.
HeldList readHeldList(const SavedBlacklist& saved, BlacklistKind kind, const std::vector<std::string>& interfaces);

// "" when saved holds the replace layout of ranges in force: the top chain
// jumped to exactly once from OUTPUT, each chain of the layout holding
// exactly its rules. Otherwise the first difference, in the order a packet
// meets them:
//   "chain blacklist-data missing"
//   "no jump from OUTPUT", "2 jumps from OUTPUT"
//   "OUTPUT rule 1 \"-A OUTPUT -j ACCEPT\" may accept before the jump" (a
//       rule above the jump may let a listed uid's packet out through an
//       interface one of interfacePatterns matches)
//   "uid 10003 missing", "uid 10009 too many" (the chains are the library's
//       tree, of another list; the smallest uid on which the lists differ)
//   "one rule per uid, as enableData lays it" (or enableMms)
//   "chain altered: " + RuleDifference::describe()
std::string firstDifference(const SavedBlacklist& saved, BlacklistKind kind, const std::vector<std::string>& interfaces,
                            const std::vector<UidRange>& ranges, const std::vector<std::string>& mobilePatterns);

}  // namespace zuv

#endif
