/*
 * Reads one family's filter table through the save tool and decides whether the blacklist found
 * there matches a layout, rule for rule. readFamily turns the saved text into parsed state or a
 * failure text, and holdsInForce compares such state with a Layout without running anything.
 */
#include "family_read.h"

#include "tool_session.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace zuv {
namespace {

// The save tools print the reply REJECT sends by default, which the layout
// leaves out: IPv4 and IPv6 each have their own.
bool sameRule(const std::string& saved, const std::string& laid) {
    if (saved == laid) return true;
    static const char* const kReplies[] = {" --reject-with icmp-port-unreachable",
                                           " --reject-with icmp6-port-unreachable"};
    static const char kReject[] = " -j REJECT";
    const size_t rejectLength = sizeof kReject - 1;
    // Only a laid rule ending in a bare REJECT may differ from its saved form; one ending in "-j
    // DROP" must match to the letter. The size test comes first so that the subtraction cannot
    // wrap.
    if (laid.size() < rejectLength || laid.compare(laid.size() - rejectLength, rejectLength, kReject) != 0) {
        return false;
    }
    for (const char* reply : kReplies) {
        const size_t replyLength = std::strlen(reply);
        if (saved.size() == laid.size() + replyLength && saved.compare(0, laid.size(), laid) == 0 &&
            saved.compare(laid.size(), replyLength, reply) == 0) {
            return true;
        }
    }
    return false;
}

// "-A <chain> ...": the chain's name.
std::string chainOfRule(const std::string& rule) {
    // Index 3 is just past "-A ": in "-A blacklist-data-2 -g x" the space is found at 19, giving
    // 16 characters. A rule shorter than 3 characters would make substr throw.
    const size_t end = rule.find(' ', 3);
    return rule.substr(3, end == std::string::npos ? std::string::npos : end - 3);
}

}  // namespace

FamilyRead readFamily(DataCtl::IptIpVersion family, const char* chain) {
    FamilyRead read;
    std::string saved;
    ToolOutcome run = saveFilterTable(family, &saved);
    if (!run.ok) {
        read.failure = "read failed (" + run.failure + ")";
        return read;
    }
    read.state = readSavedBlacklist(saved, chain);
    if (!read.state.isFilterTable) {
        read.failure = "read failed (not a filter table)";
        return read;
    }
    read.ok = true;
    return read;
}

bool holdsInForce(const SavedBlacklist& saved, const Layout& layout) {
    if (saved.jumpPositions.size() != 1) return false;
    std::unordered_map<std::string, std::vector<const std::string*>> rulesByChain;
    // Enters chains that have no rules too, so that an empty one is found below and not taken for
    // missing.
    for (const std::string& name : saved.chains) rulesByChain[name];
    // The pointers lead into saved.rules, whose order within each chain is kept, because rules are
    // compared by position.
    for (const std::string& rule : saved.rules) rulesByChain[chainOfRule(rule)].push_back(&rule);
    for (const LaidChain& chain : layout.chains) {
        auto found = rulesByChain.find(chain.name);
        if (found == rulesByChain.end() || found->second.size() != chain.rules.size()) return false;
        for (size_t i = 0; i < chain.rules.size(); ++i) {
            if (!sameRule(*found->second[i], chain.rules[i])) return false;
        }
    }
    return true;
}

}  // namespace zuv
