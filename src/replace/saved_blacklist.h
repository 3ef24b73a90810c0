// What one family's filter table holds of a blacklist, read from the
// "-save -t filter" text of its tool.
#ifndef ZUV_REPLACE_SAVED_BLACKLIST_H
#define ZUV_REPLACE_SAVED_BLACKLIST_H

#include <string>
#include <vector>

namespace zuv {

struct SavedBlacklist {
    // Rules of OUTPUT in order, and the 1-based positions among them of the
    // plain jumps to the chain ("-A OUTPUT -j <chain>").
    int outputRuleCount = 0;
    std::vector<int> jumpPositions;
    // The chain and its sub-chains as the table declares them, in save order.
    std::vector<std::string> chains;
    // Their "-A" lines as saved, in save order: enough to put them back.
    std::vector<std::string> rules;
    // The text held "*filter", the three built-in chains and "COMMIT". A tool
    // that printed nothing, or something else, says nothing of the table.
    bool isFilterTable = false;
    // OUTPUT's "-A" lines as saved, in order.
    std::vector<std::string> outputRules{};
    // Sub-chains that a rule outside the chain and its sub-chains names as
    // its target (-j or -g), in the order first met: deleting one would fail
    // the whole commit.
    std::vector<std::string> referencedFromOutside{};
    // What the rules above the jump may lead to: OUTPUT's policy ("" when
    // the text declares none), the other user chains as declared, and their
    // "-A" lines in save order.
    std::string outputPolicy{};
    std::vector<std::string> otherChains{};
    std::vector<std::string> otherRules{};

    bool operator==(const SavedBlacklist& other) const {
        return outputRuleCount == other.outputRuleCount && jumpPositions == other.jumpPositions &&
               chains == other.chains && rules == other.rules && isFilterTable == other.isFilterTable &&
               outputRules == other.outputRules && referencedFromOutside == other.referencedFromOutside &&
               outputPolicy == other.outputPolicy && otherChains == other.otherChains &&
               otherRules == other.otherRules;
    }
    bool operator!=(const SavedBlacklist& other) const { return !(*this == other); }
};

// The filter table's block of the save text.
SavedBlacklist readSavedBlacklist(const std::string& saveText, const char* chain);

}  // namespace zuv

#endif
