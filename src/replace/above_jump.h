// Whether a rule of OUTPUT before the blacklist's jump may let a listed
// uid's packet out through a mobile interface: the block holds only when
// none can. Pure and conservative: a rule counts as harmless only when its
// verdict cannot accept, or its matches exclude every mobile interface or
// every listed uid; anything not understood may accept.
#ifndef ZUV_REPLACE_ABOVE_JUMP_H
#define ZUV_REPLACE_ABOVE_JUMP_H

#include "replace/saved_blacklist.h"
#include "replace/uid_set.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zuv {

struct RuleAbove {
    size_t position = 0;  // 1-based in OUTPUT; 0: no such rule
    std::string text;     // the rule as saved

    bool found() const { return position != 0; }
    // `OUTPUT rule 1 "-A OUTPUT -j ACCEPT" may accept before the jump`
    std::string describe() const;
};

// The first of OUTPUT's first `rulesAbove` rules that may accept a packet
// of a uid in `listed` (ascending ranges) leaving through an interface that
// one of `interfacePatterns` ("rmnet+", "wwan0") matches. The chains the
// rules lead to are read from `saved`, our own among them.
RuleAbove firstRuleThatMayAccept(const SavedBlacklist& saved, size_t rulesAbove, const std::vector<UidRange>& listed,
                                 const std::vector<std::string>& interfacePatterns);

// The rules above the one jump, when saved holds exactly one; none otherwise
// (no jump: the first one goes to the top; several: they fold to the top).
RuleAbove firstRuleAboveJumpThatMayAccept(const SavedBlacklist& saved, const std::vector<UidRange>& listed,
                                          const std::vector<std::string>& interfacePatterns);

}  // namespace zuv

#endif
