#include "zuvctl_show.h"

#include "replace/above_jump.h"
#include "replace/layout.h"
#include "replace/layout_match.h"
#include "replace/saved_blacklist.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

namespace zuvctl {
namespace {

// The "-S" listing in the save form the library reads: "-P" and "-N" lines
// become chain declarations, the "-A" lines are the same in both.
std::string asSaveText(const std::string& listing) {
    std::string text = "*filter\n";
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string lead;
        std::string chain;
        std::string policy = "-";
        words >> lead >> chain;
        if (lead == "-P") words >> policy;
        if (lead == "-P" || lead == "-N") {
            text.append(":").append(chain).append(" ").append(policy).append(" [0:0]\n");
        } else if (lead == "-A") {
            text += line + "\n";
        }
    }
    return text + "COMMIT\n";
}

// The uids of enableData's / enableMms's rules, as ranges; false when one is
// not a plain uid.
bool asRanges(const std::vector<std::string>& uids, std::vector<zuv::UidRange>* ranges) {
    std::vector<uint32_t> values;
    for (const std::string& uid : uids) {
        const zuv::UidCheck one = zuv::checkUidList(uid.c_str());
        if (!one.ok || one.uids.size() != 1) return false;
        values.push_back(one.uids.front());
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    *ranges = zuv::mergeRanges(values);
    return true;
}

// interfaces: the patterns the kind's layout tests (none for MMS);
// mobilePatterns: what a rule above the jump must not let a listed uid out of.
std::string summariseChain(const std::string& saveText, zuv::BlacklistKind kind,
                           const std::vector<std::string>& interfaces,
                           const std::vector<std::string>& mobilePatterns) {
    const char* chain = zuv::chainOf(kind);
    const zuv::SavedBlacklist saved = zuv::readSavedBlacklist(saveText, chain);
    const zuv::HeldList held = zuv::readHeldList(saved, kind, interfaces);
    std::string summary = std::string(chain) + ":";
    switch (held.form) {
        case zuv::HeldList::Form::Absent:
            return summary + " absent";
        case zuv::HeldList::Form::Tree:
            if (held.ranges.empty()) summary += " none";
            for (const zuv::UidRange& range : held.ranges) summary += " " + zuv::rangeText(range);
            break;
        case zuv::HeldList::Form::PerUid:
            for (const std::string& uid : held.uids) summary += " " + uid;
            break;
        case zuv::HeldList::Form::Altered:
            summary += " altered: " + held.difference.describe();
            break;
    }
    std::vector<zuv::UidRange> listed = held.ranges;
    const bool isList = held.form == zuv::HeldList::Form::Tree ||
                        (held.form == zuv::HeldList::Form::PerUid && asRanges(held.uids, &listed));
    if (isList) {
        const zuv::RuleAbove above = zuv::firstRuleAboveJumpThatMayAccept(saved, listed, mobilePatterns);
        if (above.found()) summary += " (" + above.describe() + ")";
    }
    if (saved.jumpPositions.empty()) {
        summary += " (not hooked into OUTPUT)";
    } else if (saved.jumpPositions.size() > 1) {
        summary += " (hooked " + std::to_string(saved.jumpPositions.size()) + " times into OUTPUT)";
    }
    return summary;
}

}  // namespace

std::vector<std::string> summariseChains(const std::string& listing, const std::vector<std::string>& interfaces) {
    const std::string saveText = asSaveText(listing);
    // In the order show prints them.
    return {summariseChain(saveText, zuv::BlacklistKind::Mms, {}, interfaces),
            summariseChain(saveText, zuv::BlacklistKind::Data, interfaces, interfaces)};
}

}  // namespace zuvctl
