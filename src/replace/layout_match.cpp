/*
 * Compares a saved filter table with the blacklist a layout would give and says in words where
 * they part. The saved rules are grouped by chain and checked in order against laid lines, with
 * sameRule allowing for what the save tool adds. readHeldList works the other way: it collects a
 * list from the chains, lays it out again and accepts it if the result matches the table.
 * firstDifference joins both, going from missing chain and jump count to rules above the jump,
 * then to the chains' content.
 */
#include "replace/layout_match.h"

#include "firewall/rule_grammar.h"
#include "firewall/vocabulary.h"
#include "replace/above_jump.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace zuv {
namespace {

// "-A <chain> ...": the chain's name.
std::string chainOfRule(const std::string& rule) {
    // Position 3 is just past "-A "; a rule shorter than that would make substr throw. A rule with
    // nothing after the chain's name gives the rest of the line.
    const size_t end = rule.find(' ', 3);
    return rule.substr(3, end == std::string::npos ? std::string::npos : end - 3);
}

// The word that follows `option` in the rule, "" when there is none.
std::string wordAfter(const std::string& rule, const char* option) {
    // Callers pass the option with its spaces, as " -g ", so that it can't match inside a longer
    // word. The first occurrence wins.
    const size_t at = rule.find(option);
    if (at == std::string::npos) return "";
    const size_t from = at + std::strlen(option);
    const size_t end = rule.find(' ', from);
    return rule.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

using RulesByChain = std::unordered_map<std::string, std::vector<const std::string*>>;

// The map points into saved.rules, so it must not outlive saved or a change to its rules. Rules
// keep their saved order within a chain, which compareChain relies on.
RulesByChain rulesByChain(const SavedBlacklist& saved) {
    RulesByChain byChain;
    // Gives a chain without rules an empty entry, which keeps it apart from a missing chain.
    for (const std::string& name : saved.chains) byChain[name];
    for (const std::string& rule : saved.rules) byChain[chainOfRule(rule)].push_back(&rule);
    return byChain;
}

RuleDifference compareChain(const RulesByChain& byChain, const LaidChain& chain) {
    RuleDifference difference;
    auto found = byChain.find(chain.name);
    if (found == byChain.end()) {
        difference.chain = chain.name;
        difference.chainMissing = true;
        return difference;
    }
    const std::vector<const std::string*>& held = found->second;
    const size_t common = std::min(held.size(), chain.rules.size());
    size_t i = 0;
    while (i < common && sameRule(*held[i], chain.rules[i])) ++i;
    // Both lists ended together, so they are equal. Otherwise i is the first mismatch or the end
    // of the shorter list: with 2 rules held, 3 laid and the first 2 alike, i is 2, rule becomes
    // 3, found stays empty and expected is the third laid rule.
    if (i == held.size() && i == chain.rules.size()) return difference;
    difference.chain = chain.name;
    difference.rule = i + 1;
    if (i < held.size()) difference.found = *held[i];
    if (i < chain.rules.size()) difference.expected = chain.rules[i];
    return difference;
}

// Plain decimal uid, at most the kernel's largest.
bool readUid(const std::string& text, size_t from, size_t to, uint32_t* uid) {
    // Ten digits hold the largest uid and keep value far from overflowing 64 bits, so the bound
    // can be tested once after the loop.
    if (from == to || to - from > 10) return false;
    uint64_t value = 0;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (value > 4294967294u) return false;
    *uid = static_cast<uint32_t>(value);
    return true;
}

bool readRange(const std::string& text, UidRange* range) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!readUid(text, 0, text.size(), &range->first)) return false;
        range->last = range->first;
        return true;
    }
    // A span must rise: "10001-10001" is refused, as rangeText writes a single uid without a dash.
    // A second dash fails as a non-digit. On failure range may already be partly written.
    return readUid(text, 0, dash, &range->first) && readUid(text, dash + 1, text.size(), &range->last) &&
           range->first < range->last;
}

// Sorted, and touching or overlapping ranges joined, as mergeRanges gives them.
std::vector<UidRange> normalised(std::vector<UidRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const UidRange& a, const UidRange& b) { return a.first < b.first; });
    std::vector<UidRange> merged;
    for (const UidRange& range : ranges) {
        // Widened to 64 bits so that adding 1 to the largest last can't wrap to 0. 10001-10003
        // followed by 10004 becomes 10001-10004.
        if (!merged.empty() && range.first <= static_cast<uint64_t>(merged.back().last) + 1) {
            // The later range may lie inside the earlier one: 10-20 then 12-15 must keep 20.
            merged.back().last = std::max(merged.back().last, range.last);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// The rules enableData or enableMms lays for one uid, as the save tool
// prints them back.
std::vector<std::string> perUidRules(BlacklistKind kind, const std::string& uid) {
    std::vector<std::string> rules;
    if (kind == BlacklistKind::Data) {
        // Takes the fixed DATA_INTERFACE_PATTERNS, not the interfaces given to readHeldList; the
        // group size there is counted from the same array and must stay so.
        for (const char* pattern : DATA_INTERFACE_PATTERNS) rules.push_back(dataRuleLine(uid, pattern));
    } else {
        for (const char* address : MMS_ADDRESSES) rules.push_back(mmsRuleLine(uid, address));
    }
    return rules;
}

bool contains(const std::vector<UidRange>& ranges, uint64_t uid) {
    // Needs ascending, disjoint ranges: then the last range starting at or before uid is the sole
    // candidate. uid is 64 bits wide because an edge just past a range may not fit in 32.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), uid,
                                  [](uint64_t value, const UidRange& range) { return value < range.first; });
    return after != ranges.begin() && uid <= (after - 1)->last;
}

// The smallest uid in one list and not the other: membership changes only
// where a range starts or just past where one ends.
std::string uidDifference(const std::vector<UidRange>& listed, const std::vector<UidRange>& held) {
    std::vector<uint64_t> edges;
    for (const std::vector<UidRange>* ranges : {&listed, &held}) {
        for (const UidRange& range : *ranges) {
            edges.push_back(range.first);
            edges.push_back(static_cast<uint64_t>(range.last) + 1);
        }
    }
    // Ascending order makes the first mismatch the smallest. Listed 10001-10003 against held
    // 10001-10002 gives edges 10001, 10001, 10003, 10004, and 10003 is reported as missing.
    std::sort(edges.begin(), edges.end());
    for (uint64_t uid : edges) {
        const bool inListed = contains(listed, uid);
        if (inListed != contains(held, uid)) {
            return "uid " + std::to_string(uid) + (inListed ? " missing" : " too many");
        }
    }
    return "";
}

}  // namespace

// The arguments are not interchangeable: saved may carry a reply that laid leaves out, not the
// reverse.
bool sameRule(const std::string& saved, const std::string& laid) {
    if (saved == laid) return true;
    static const char* const kReplies[] = {" --reject-with icmp-port-unreachable",
                                           " --reject-with icmp6-port-unreachable"};
    static const char kReject[] = " -j REJECT";
    const size_t rejectLength = sizeof kReject - 1;
    if (laid.size() < rejectLength || laid.compare(laid.size() - rejectLength, rejectLength, kReject) != 0) {
        return false;
    }
    for (const char* reply : kReplies) {
        const size_t replyLength = std::strlen(reply);
        // The lengths must add up exactly, so a saved rule with any further option, or another
        // reply, still counts as different. Either family's reply is accepted, since the family
        // isn't known here.
        if (saved.size() == laid.size() + replyLength && saved.compare(0, laid.size(), laid) == 0 &&
            saved.compare(laid.size(), replyLength, reply) == 0) {
            return true;
        }
    }
    return false;
}

std::string RuleDifference::describe() const {
    if (chainMissing) return "chain " + chain + " missing";
    std::string text = chain + " rule " + std::to_string(rule);
    text += found.empty() ? " missing" : " is \"" + found + "\"";
    text += expected.empty() ? ", expected no more rules" : ", expected \"" + expected + "\"";
    return text;
}

// Goes through the layout's chains in their order, top chain first. Other saved chains are not
// compared: once the laid chains match, none of their rules leads there.
RuleDifference firstRuleDifference(const SavedBlacklist& saved, const Layout& layout) {
    const RulesByChain byChain = rulesByChain(saved);
    for (const LaidChain& chain : layout.chains) {
        RuleDifference difference = compareChain(byChain, chain);
        if (!difference.none()) return difference;
    }
    return RuleDifference();
}

HeldList readHeldList(const SavedBlacklist& saved, BlacklistKind kind, const std::vector<std::string>& interfaces) {
    HeldList held;
    const std::string top = chainOf(kind);
    const RulesByChain byChain = rulesByChain(saved);
    if (byChain.find(top) == byChain.end()) return held;

    // The leaves of every sub-chain the top chain reaches, in any order.
    const char* const verdict = kind == BlacklistKind::Data ? DATA_VERDICT : MMS_VERDICT;
    // Serves as both work queue and visited set. It grows during the loop, hence the index rather
    // than an iterator, and the search before each push stops chains that lead back to one another
    // from looping forever.
    std::vector<std::string> reached = {top};
    std::vector<UidRange> leaves;
    for (size_t next = 0; next < reached.size(); ++next) {
        auto rules = byChain.find(reached[next]);
        if (rules == byChain.end()) continue;
        for (const std::string* rule : rules->second) {
            for (const char* option : {" -g ", " -j "}) {
                const std::string target = wordAfter(*rule, option);
                if (target != top && isChainOrSubChain(target, top.c_str()) &&
                    std::find(reached.begin(), reached.end(), target) == reached.end()) {
                    reached.push_back(target);
                }
            }
            const std::string uid = ownerMatchUids(*rule);
            UidRange range{};
            // The top chain is skipped because its owner matches give the whole span, gaps
            // included. Rebuilding the verdict line leaves out gotos to child nodes, which carry
            // an owner range too.
            if (next > 0 && readRange(uid, &range) && sameRule(*rule, ownerVerdictLine(reached[next], uid, verdict))) {
                leaves.push_back(range);
            }
        }
    }
    held.ranges = normalised(leaves);
    // The collected leaves are just a guess until laying them out again gives the same chains. An
    // empty top chain passes as well: no leaves, and an empty list is laid as that chain alone.
    const RuleDifference fromTree = firstRuleDifference(saved, layOut(kind, interfaces, held.ranges));
    if (fromTree.none()) {
        held.form = HeldList::Form::Tree;
        return held;
    }
    // The guess was not confirmed, so its ranges must not reach the caller.
    held.ranges.clear();
    if (reached.size() > 1) {
        held.form = HeldList::Form::Altered;
        held.difference = fromTree;
        return held;
    }

    // No sub-chain: the rules per uid, each group named by its first rule.
    LaidChain perUid{top, {}};
    const size_t group = kind == BlacklistKind::Data ? DATA_INTERFACE_PATTERNS.size() : MMS_ADDRESSES.size();
    const std::vector<const std::string*>& topRules = byChain.find(top)->second;
    // Steps by one group per uid, so group must not be 0. A short last group is still laid in
    // full: 7 rules in groups of 3 give 9 laid ones, and the comparison stops at rule 8.
    for (size_t i = 0; i < topRules.size(); i += group) {
        const std::string uid = ownerMatchUids(*topRules[i]);
        held.uids.push_back(uid);
        for (std::string& laid : perUidRules(kind, uid)) perUid.rules.push_back(std::move(laid));
    }
    held.difference = compareChain(byChain, perUid);
    if (held.difference.none()) {
        held.form = HeldList::Form::PerUid;
    } else {
        held.form = HeldList::Form::Altered;
        held.uids.clear();
    }
    return held;
}

std::string firstDifference(const SavedBlacklist& saved, BlacklistKind kind, const std::vector<std::string>& interfaces,
                            const std::vector<UidRange>& ranges, const std::vector<std::string>& mobilePatterns) {
    const std::string top = chainOf(kind);
    if (std::find(saved.chains.begin(), saved.chains.end(), top) == saved.chains.end()) {
        return "chain " + top + " missing";
    }
    if (saved.jumpPositions.empty()) return "no jump from OUTPUT";
    if (saved.jumpPositions.size() > 1) return std::to_string(saved.jumpPositions.size()) + " jumps from OUTPUT";
    // A packet meets the rules above the jump before the chain.
    const RuleAbove above = firstRuleAboveJumpThatMayAccept(saved, ranges, mobilePatterns);
    if (above.found()) return above.describe();
    // The held list is worked out only after this comparison fails, to explain the failure; an
    // empty text means the list is in force.
    const RuleDifference difference = firstRuleDifference(saved, layOut(kind, interfaces, ranges));
    if (difference.none()) return "";
    const HeldList held = readHeldList(saved, kind, interfaces);
    // The chains are well formed but for another list, so naming a uid says more than naming a
    // rule.
    if (held.form == HeldList::Form::Tree) return uidDifference(ranges, held.ranges);
    if (held.form == HeldList::Form::PerUid) {
        return kind == BlacklistKind::Data ? "one rule per uid, as enableData lays it"
                                           : "one rule per uid, as enableMms lays it";
    }
    // Reports the difference from the wanted list, not held.difference, which was measured against
    // the list guessed from the table.
    return "chain altered: " + difference.describe();
}

}  // namespace zuv
