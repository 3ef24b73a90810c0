#include "replace/above_jump.h"

#include "firewall/rule_grammar.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace zuv {
namespace {

// The set of names an interface test matches: one name, or with a trailing
// "+" every name that begins with what comes before it.
struct NameSet {
    std::string stem;
    bool wildcard;
};

// "rmnet+" becomes the stem "rmnet"; a lone "+" has an empty stem and matches every name.
NameSet namesOf(const std::string& interface) {
    if (!interface.empty() && interface.back() == '+') return {interface.substr(0, interface.size() - 1), true};
    return {interface, false};
}

bool beginsWith(const std::string& text, const std::string& stem) { return text.compare(0, stem.size(), stem) == 0; }

bool overlap(const NameSet& a, const NameSet& b) {
    // Two wildcards share names when one stem begins with the other: "rmnet+" and "rmnet_data+"
    // do, "rmnet+" and "wlan+" do not.
    if (a.wildcard && b.wildcard) return beginsWith(a.stem, b.stem) || beginsWith(b.stem, a.stem);
    if (a.wildcard) return beginsWith(b.stem, a.stem);
    if (b.wildcard) return beginsWith(a.stem, b.stem);
    return a.stem == b.stem;
}

// Every name of inner is one of outer's.
bool within(const NameSet& inner, const NameSet& outer) {
    // "rmnet_data+" lies within "rmnet+" but not the other way round, and a wildcard never fits
    // into a single name.
    if (outer.wildcard) return beginsWith(inner.stem, outer.stem);
    return !inner.wildcard && inner.stem == outer.stem;
}

bool readNumber(const std::string& text, size_t from, size_t to, uint32_t* value) {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; an empty span, as
    // after the dash in "10000-", is refused.
    if (from == to || to - from > 10) return false;
    uint64_t number = 0;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (number > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// "10001" or "10000-10999", as the save tool prints an owner match.
bool readUidSpan(const std::string& text, UidRange* span) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!readNumber(text, 0, text.size(), &span->first)) return false;
        span->last = span->first;
        return true;
    }
    return readNumber(text, 0, dash, &span->first) && readNumber(text, dash + 1, text.size(), &span->last) &&
           span->first <= span->last;
}

bool anyListedIn(const std::vector<UidRange>& listed, const UidRange& span) {
    // Needs listed sorted and free of overlaps: only the last range that starts at or before
    // span.last can then reach into the span. With 10001 and 10050-10060 listed, the span
    // 10002-10049 stops at 10001, which ends too early, so the answer is false.
    auto after = std::upper_bound(listed.begin(), listed.end(), span.last,
                                  [](uint32_t uid, const UidRange& range) { return uid < range.first; });
    return after != listed.begin() && (after - 1)->last >= span.first;
}

bool allListedIn(const std::vector<UidRange>& listed, const UidRange& span) {
    // In a sorted list the first start and the last end bound all the ranges.
    return !listed.empty() && listed.front().first >= span.first && listed.back().last <= span.last;
}

enum class Verdict { GoesOn, CannotAccept, Accept, Return, Jump, Goto, Unknown };

// The defaults are the cautious answer: a rule that read() gives up on stays Unknown and not
// excluded, so it counts as one that may accept.
struct ReadRule {
    bool excluded = false;  // no listed uid's mobile packet matches it
    bool matchesAll = false;  // no test at all before its target
    Verdict verdict = Verdict::Unknown;
    std::string chain;  // for Jump and Goto
};

// How the chain in which a rule stands ends for the packet: back into the
// rule after the -j that entered it (harmless, the packet goes on towards
// the jump), or into OUTPUT's policy.
enum class Frame { ReturnsToCaller, FallsToPolicy };

class Analysis {
public:
    Analysis(const SavedBlacklist& saved, const std::vector<UidRange>& listed,
             const std::vector<std::string>& interfacePatterns)
        : listed_(listed), policyAccepts_(saved.outputPolicy != "DROP") {
        for (const std::string& pattern : interfacePatterns) patterns_.push_back(namesOf(pattern));
        // The lookup alone creates the entry, so a chain without rules is still known as a target.
        for (const std::string& name : saved.chains) chains_[name];
        for (const std::string& name : saved.otherChains) chains_[name];
        for (const std::vector<std::string>* rules : {&saved.rules, &saved.otherRules}) {
            for (const std::string& rule : *rules) {
                // Relies on each rule beginning with "-A ": the chain's name runs from index 3 to
                // the next space.
                const size_t end = rule.find(' ', 3);
                chains_[rule.substr(3, end == std::string::npos ? std::string::npos : end - 3)].push_back(&rule);
            }
        }
    }

    // A rule of OUTPUT itself: its RETURN falls to the policy.
    bool mayAccept(const std::string& rule) { return ruleMayAccept(rule, Frame::FallsToPolicy, 0); }

    // A rule that takes every packet and does not bring it back: nothing
    // after it in its chain is met.
    bool endsTheChain(const std::string& rule) const {
        // Accept and Unknown are left out because callers ask this only after the rule was found
        // not to accept. A Jump is left out because its chain may return to the next rule.
        const ReadRule r = read(rule);
        return r.matchesAll && (r.verdict == Verdict::CannotAccept || r.verdict == Verdict::Return ||
                                r.verdict == Verdict::Goto);
    }

private:
    // Deeper than the kernel's own chains go: past it, not understood.
    static constexpr int kMaxDepth = 64;

    bool excludesAllMobile(const std::string& interface, bool negated) const {
        const NameSet tested = namesOf(interface);
        for (const NameSet& pattern : patterns_) {
            // Plain "-o wlan+" excludes the pattern "rmnet+", as they share no name. Negated, the
            // whole pattern must lie within the tested names: "! -o rmnet_data+" does not exclude
            // "rmnet+", since rmnet0 still matches.
            if (negated ? !within(pattern, tested) : overlap(pattern, tested)) return false;
        }
        return true;
    }

    bool excludesAllListed(const std::string& uids, bool negated) const {
        UidRange span{};
        // An owner test that cannot be read excludes nothing, which keeps the rule under
        // suspicion.
        if (!readUidSpan(uids, &span)) return false;
        return negated ? allListedIn(listed_, span) : !anyListedIn(listed_, span);
    }

    ReadRule read(const std::string& rule) const {
        ReadRule read;
        const SavedRule saved = readSavedRule(rule);
        // With no listed uid nothing can let one out.
        read.excluded = listed_.empty();
        if (!saved.understood) return read;
        const RuleOption* interface = outInterfaceTest(saved);
        if (interface != nullptr && excludesAllMobile(interface->values.front(), interface->negated)) {
            read.excluded = true;
        }
        const RuleOption* owner = uidOwnerTest(saved);
        if (owner != nullptr && excludesAllListed(owner->values.front(), owner->negated)) read.excluded = true;
        read.matchesAll = saved.modules.empty() && saved.tests.empty();
        const std::string& target = saved.target;
        if (target.empty() || targetGoesOn(target)) {
            read.verdict = Verdict::GoesOn;
        } else if (target == "DROP" || target == "REJECT") {
            read.verdict = Verdict::CannotAccept;
        } else if (target == "ACCEPT") {
            read.verdict = Verdict::Accept;
        } else if (target == "RETURN") {
            read.verdict = Verdict::Return;
        } else if (chains_.count(target) != 0) {
            read.verdict = saved.isGoto ? Verdict::Goto : Verdict::Jump;
            read.chain = target;
        }
        if (saved.isGoto && read.verdict != Verdict::Goto) read.verdict = Verdict::Unknown;
        return read;
    }

    bool ruleMayAccept(const std::string& rule, Frame frame, int depth) {
        const ReadRule r = read(rule);
        if (r.excluded) return false;
        switch (r.verdict) {
            case Verdict::GoesOn:
            case Verdict::CannotAccept:
                return false;
            case Verdict::Return:
                // In a chain entered by -j, RETURN only leads back to the caller's next rule; in
                // OUTPUT's own frame it hands the packet to the policy.
                return frame == Frame::FallsToPolicy && policyAccepts_;
            case Verdict::Jump:
                return chainMayAccept(r.chain, Frame::ReturnsToCaller, depth + 1);
            case Verdict::Goto:
                // A goto leaves no place to come back to, so the new chain ends as this one would
                // and takes over its frame.
                return chainMayAccept(r.chain, frame, depth + 1);
            case Verdict::Accept:
            case Verdict::Unknown:
                break;
        }
        return true;
    }

    bool chainMayAccept(const std::string& chain, Frame frame, int depth) {
        // The frame belongs to the key because one chain can have two answers: with an accepting
        // policy, an empty chain is harmless after -j but accepts after -g from OUTPUT.
        const std::pair<std::string, Frame> key(chain, frame);
        auto known = known_.find(key);
        if (known != known_.end()) return known->second;
        // A cycle, or deeper than any table the kernel takes.
        if (depth > kMaxDepth || !visiting_.insert(key).second) return true;
        bool may = false;
        bool ended = false;
        // The entry exists already, since read() names only chains found in chains_.
        for (const std::string* rule : chains_[chain]) {
            if (ruleMayAccept(*rule, frame, depth)) {
                may = true;
                break;
            }
            if (endsTheChain(*rule)) {
                ended = true;
                break;
            }
        }
        // Past its last rule the chain returns as a RETURN does.
        if (!may && !ended && frame == Frame::FallsToPolicy) may = policyAccepts_;
        visiting_.erase(key);
        known_[key] = may;
        return may;
    }

    const std::vector<UidRange>& listed_;
    std::vector<NameSet> patterns_;
    // A policy the analysis cannot read counts as one that accepts.
    const bool policyAccepts_;
    std::unordered_map<std::string, std::vector<const std::string*>> chains_;
    std::map<std::pair<std::string, Frame>, bool> known_;
    std::set<std::pair<std::string, Frame>> visiting_;
};

}  // namespace

std::string RuleAbove::describe() const {
    return "OUTPUT rule " + std::to_string(position) + " \"" + text + "\" may accept before the jump";
}

RuleAbove firstRuleThatMayAccept(const SavedBlacklist& saved, size_t rulesAbove, const std::vector<UidRange>& listed,
                                 const std::vector<std::string>& interfacePatterns) {
    RuleAbove found;
    if (rulesAbove == 0) return found;
    Analysis analysis(saved, listed, interfacePatterns);
    // rulesAbove may exceed the rules saved; the surplus is ignored.
    const size_t count = std::min(rulesAbove, saved.outputRules.size());
    for (size_t i = 0; i < count; ++i) {
        if (analysis.mayAccept(saved.outputRules[i])) {
            found.position = i + 1;
            found.text = saved.outputRules[i];
            return found;
        }
        // Nothing behind this rule is reached, not even the jump, so later rules cannot accept
        // before it.
        if (analysis.endsTheChain(saved.outputRules[i])) return found;
    }
    return found;
}

RuleAbove firstRuleAboveJumpThatMayAccept(const SavedBlacklist& saved, const std::vector<UidRange>& listed,
                                          const std::vector<std::string>& interfacePatterns) {
    // Without exactly one jump there is no single "above", and the result stays empty. Positions
    // count from 1: a jump at 4 has three rules above it, indexes 0 to 2.
    if (saved.jumpPositions.size() != 1) return RuleAbove();
    return firstRuleThatMayAccept(saved, static_cast<size_t>(saved.jumpPositions.front() - 1), listed,
                                  interfacePatterns);
}

}  // namespace zuv
