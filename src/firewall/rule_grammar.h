// The rule grammar: how the vocabulary's words make the rules, the jump from
// OUTPUT and the chain names of both paths. Each piece is written once and
// offered in the two forms the paths need: an argument vector for the tool
// (per_rule) and a restore line, the rule as the save tool prints it back
// (replace). zuvctl and the benchmarks write and read rules through it too.
#ifndef ZUV_FIREWALL_RULE_GRAMMAR_H
#define ZUV_FIREWALL_RULE_GRAMMAR_H

#include "firewall/vocabulary.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace zuv {

// ---- Sub-chains -----------------------------------------------------------

// A blacklist's sub-chain: "<chain>-<number>".
std::string subChainName(const std::string& chain, size_t number);

// Whether name is chain or one of its sub-chains ("<chain>-<digits>").
bool isChainOrSubChain(const std::string& name, const char* chain);

// ---- The jump from OUTPUT into a blacklist's chain -------------------------

enum class HookEdit {
    Append,  // "-A": at the end of OUTPUT
    Delete,  // "-D": the first jump that matches
    Insert,  // "-I": at the top of OUTPUT
};

constexpr size_t HOOK_ARG_COUNT = 4;
using HookArgs = std::array<const char*, HOOK_ARG_COUNT>;

// {"-A", "OUTPUT", "-j", chain}, or with "-D" or "-I".
HookArgs hookArgs(HookEdit edit, const char* chain);

// The same words as one line: "-A OUTPUT -j <chain>".
std::string hookLine(HookEdit edit, const std::string& chain);

// "-I OUTPUT <position> -j <chain>": the jump inserted at a 1-based position.
std::string hookLineAt(int position, const std::string& chain);

// ---- A blacklist's rule per uid, as enableData and enableMms lay it --------

constexpr size_t RULE_ARG_COUNT = 10;
using RuleArgs = std::array<const char*, RULE_ARG_COUNT>;

// Drops the uid's packets to the address. The uid stays one argument.
RuleArgs mmsRule(const char* uid, const char* address);
// Rejects the uid's packets leaving through interfaces matching the pattern.
RuleArgs dataRule(const char* uid, const char* interfacePattern);

// The same rules as the save tool prints them back:
//   "-A blacklist-mms -d <address>/32 -m owner --uid-owner <uid> -j DROP"
//   "-A blacklist-data -o <pattern> -m owner --uid-owner <uid> -j REJECT"
std::string mmsRuleLine(const std::string& uid, const char* address);
std::string dataRuleLine(const std::string& uid, const char* interfacePattern);

// ---- Restore lines of the replace path's tree of sub-chains ----------------
// uids: one uid or a range, as the owner match takes it ("10001",
// "10001-10003").

// The top chain's way into the tree: the per-uid rule's test, going to the
// sub-chain instead of meeting the verdict.
//   "-A blacklist-mms -d <address>/32 -m owner --uid-owner <uids> -g <subChain>"
//   "-A blacklist-data -o <pattern> -m owner --uid-owner <uids> -g <subChain>"
std::string mmsEntryLine(const std::string& uids, const char* address, const std::string& subChain);
std::string dataEntryLine(const std::string& uids, const char* interfacePattern, const std::string& subChain);

// The data layout's tests of the output interface, in the top chain or a
// chain it dispatches to on a shared prefix of the names:
//   "-A <chain> -o <pattern> -m owner --uid-owner <uids> -g <subChain>"
//   "-A <chain> -o <pattern> -g <subChain>"
//   "-A <chain> -o <pattern> -j RETURN"
std::string interfaceEntryLine(const std::string& chain, const std::string& uids, const std::string& interfacePattern,
                               const std::string& subChain);
std::string interfaceGotoLine(const std::string& chain, const std::string& interfacePattern,
                              const std::string& subChain);
std::string interfaceReturnLine(const std::string& chain, const std::string& interfacePattern);

// "-A <chain> -m owner --uid-owner <uids> -j <verdict>"
std::string ownerVerdictLine(const std::string& chain, const std::string& uids, const char* verdict);
// "-A <chain> -m owner --uid-owner <uids> -g <subChain>"
std::string ownerGotoLine(const std::string& chain, const std::string& uids, const std::string& subChain);
// "-A <chain> -g <subChain>"
std::string gotoLine(const std::string& chain, const std::string& subChain);

// ---- Reading a saved rule back ---------------------------------------------

// The uid or range the rule's owner match takes; "" when it has none. Only
// for the library's own rules, which carry no option value of other words:
// it finds the option's word, not the option.
std::string ownerMatchUids(const std::string& rule);

// One test or target option of a saved rule, as the save tool printed it:
// "! -o rmnet+", "--comment \"a b\"", "--tcp-flags SYN,ACK SYN".
struct RuleOption {
    std::string module;  // the "-m" it follows; "" for the built-in tests and a target's options
    std::string name;    // "-o", "--uid-owner", "--reject-with"
    bool negated = false;
    std::vector<std::string> values;  // unquoted
};

// A "-A" line of a save, read as the save tool's language: each option with
// the number of words it takes, a string as the tool quotes it (in double
// quotes, with \" \\ and \' inside, when it holds anything but letters,
// digits, "-" and "_"), every other value as one word printed as it is (the
// interface of `! -o ""+` is the three bytes `""+`). A line holding anything
// the reader does not know (an option, a module's option, a target's option,
// a quote left open, a word where none is due) is not understood: nothing of
// it may be relied on. A module it does not know, with no options, only
// narrows what the rule matches.
struct SavedRule {
    bool understood = false;
    std::string chain;
    std::vector<std::string> modules;  // each "-m", in order
    std::vector<RuleOption> tests;     // before the target, in order
    std::string target;                // after "-j" or "-g"; "" when none
    bool isGoto = false;
    std::vector<RuleOption> targetOptions;
};
SavedRule readSavedRule(const std::string& line);

// The rule's test of the output interface ("-o"), or of the owner's uid
// ("-m owner --uid-owner"); null when it has none.
const RuleOption* outInterfaceTest(const SavedRule& rule);
const RuleOption* uidOwnerTest(const SavedRule& rule);

// Whether a target the reader knows hands the packet on to the next rule
// (LOG, NFLOG, MARK, CONNMARK, ...) rather than deciding its fate.
bool targetGoesOn(const std::string& target);

}  // namespace zuv

#endif
