/*
 * Builds several chain layouts for a list of uids and joins the chains into one restore text. For
 * the library's layouts the uids are first merged into ranges, and converted() copies the result
 * of layOut into plain Chain values. interfaceFormLayout and wholeTableText both take the first
 * chain as the top one, so that order must be kept.
 */
#include "layout_texts.h"

#include "data_commands.h"
#include "firewall/interface_table.h"
#include "firewall/rule_grammar.h"
#include "firewall/vocabulary.h"
#include "replace/layout.h"
#include "replace/uid_set.h"

namespace bench {

// The alternating form leaves no two uids adjacent: a count of 3 gives 10000, 10002, 10004 instead
// of 10000, 10001, 10002.
std::vector<uint32_t> listedUids(int count, bool alternating) {
    std::vector<uint32_t> uids;
    for (int i = 0; i < count; ++i) {
        uids.push_back(static_cast<uint32_t>(FIRST_UID + (alternating ? 2 * i : i)));
    }
    return uids;
}

std::string uidListText(const std::vector<uint32_t>& uids) {
    std::string text;
    for (uint32_t uid : uids) {
        text += (text.empty() ? "" : "|") + std::to_string(uid);
    }
    return text;
}

std::vector<Chain> perUidLayout(const std::vector<uint32_t>& uids) {
    Chain top{zuv::DATA_CHAIN, {}};
    for (uint32_t uid : uids) {
        for (const char* pattern : zuv::DATA_INTERFACE_PATTERNS) {
            top.rules.push_back(zuv::dataRuleLine(std::to_string(uid), pattern));
        }
    }
    return {top};
}

namespace {

std::vector<Chain> converted(const zuv::Layout& layout) {
    std::vector<Chain> chains;
    for (const zuv::LaidChain& chain : layout.chains) {
        chains.push_back({chain.name, chain.rules});
    }
    return chains;
}

std::vector<std::string> defaultIpv4Patterns() { return zuv::interfacePatternsOf(zuv::DEFAULT_DATA_INTERFACES, true); }

}  // namespace

std::vector<Chain> libraryLayout(const std::vector<uint32_t>& uids) {
    return converted(zuv::layOut(zuv::BlacklistKind::Data, defaultIpv4Patterns(), zuv::mergeRanges(uids)));
}

std::vector<Chain> libraryLayout(const std::vector<uint32_t>& uids, size_t fanOut, size_t leafSize) {
    return converted(zuv::layOut(zuv::BlacklistKind::Data, defaultIpv4Patterns(), zuv::mergeRanges(uids),
                                 zuv::LayoutShape{fanOut, leafSize}));
}

// Takes the tree from a layout with one pattern and rewrites only the top chain's rules, so the
// forms differ in how a packet reaches the tree and not in the tree itself. The top chain must
// come with at least one rule, because the span is read from it.
std::vector<Chain> interfaceFormLayout(const std::vector<uint32_t>& uids, InterfaceForm form) {
    // One pattern: the top chain and the tree, and no chain of prefixes.
    std::vector<Chain> chains = converted(zuv::layOut(zuv::BlacklistKind::Data, {"rmnet+"}, zuv::mergeRanges(uids)));
    Chain& top = chains.front();
    // The span has to be read before the clear below, which drops the rule that holds it.
    const std::string span = zuv::ownerMatchUids(top.rules.front());
    const std::string root = zuv::subChainName(zuv::DATA_CHAIN, 1);
    std::vector<std::string> patterns = defaultIpv4Patterns();
    if (form == InterfaceForm::FlatEight) patterns.assign(zuv::DATA_INTERFACE_PATTERNS.begin(), zuv::DATA_INTERFACE_PATTERNS.end());
    top.rules.clear();
    if (form == InterfaceForm::SpanFirst) {
        // A packet whose owner lies outside the span is done after this one test, rather than
        // failing each interface rule in turn.
        top.rules.push_back("-A " + top.name + " -m owner ! --uid-owner " + span + " -j RETURN");
    }
    for (size_t i = 0; i < patterns.size(); ++i) {
        top.rules.push_back(zuv::interfaceEntryLine(top.name, span, patterns[i], root));
        // The returns come after the first pattern, so traffic that matches it enters the tree
        // without passing them, while wlan+ and lo traffic is spared the remaining patterns.
        if (i == 0 && form == InterfaceForm::LeaveEarly) {
            for (const char* other : zuv::NON_MOBILE_INTERFACES) top.rules.push_back(zuv::interfaceReturnLine(top.name, other));
        }
    }
    return chains;
}

// The declarations of all chains come before any rule, because a restore rejects a jump to a chain
// it does not know yet. The "-" stands where a built-in chain has its policy, and nothing takes
// effect before COMMIT.
std::string wholeTableText(const std::vector<Chain>& chains) {
    std::string text = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n";
    for (const Chain& chain : chains) {
        text += ":" + chain.name + " - [0:0]\n";
    }
    // Without chains there is nothing to jump to, and front() on an empty vector would be
    // undefined.
    if (!chains.empty()) {
        text += zuv::hookLine(zuv::HookEdit::Append, chains.front().name) + "\n";
    }
    for (const Chain& chain : chains) {
        for (const std::string& rule : chain.rules) {
            text += rule + "\n";
        }
    }
    return text + "COMMIT\n";
}

size_t ruleCount(const std::vector<Chain>& chains) {
    size_t count = 0;
    for (const Chain& chain : chains) {
        count += chain.rules.size();
    }
    return count;
}

}  // namespace bench
