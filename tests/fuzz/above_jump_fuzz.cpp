// Fuzz target for the judgement of the rules above the blacklist's jump.
// The input is rule lines as a save prints them: those of OUTPUT stand above
// the jump, in order; the others fill the chains they name. Every interface
// counts as mobile and every uid as listed, so that only a negated test can
// make a rule harmless. The judgement must never fail; and when it finds no
// rule that may accept, a plain reading of each rule of OUTPUT met (and of
// the chains they jump to) must find no ACCEPT, RETURN (in OUTPUT), goto or
// target it does not know outside an option's value.
//
// The plain reading is this file's own: words split at spaces, a word that
// begins with a double quote running to the closing one (a backslash takes
// the next byte), and a short list of options whose number of words is the
// same wherever they appear. It makes no claim from a rule it cannot read
// on, and passes over a rule that holds a negation.
#include "replace/above_jump.h"
#include "replace/saved_blacklist.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        fprintf(stderr, "property failed at line %d\n", line);
        abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

struct PlainRule {
    bool read = false;
    bool negated = false;
    bool bare = true;  // no test before the target
    std::string chain;
    std::string target;
    bool isGoto = false;
};

bool startsWith(const std::string& text, const std::string& lead) { return text.compare(0, lead.size(), lead) == 0; }

// False on an empty word, a quote left open or closed inside a word.
bool plainWords(const std::string& line, std::vector<std::pair<std::string, bool>>* words) {
    size_t i = 0;
    while (i < line.size()) {
        std::string word;
        const bool quoted = line[i] == '"';
        if (quoted) {
            for (++i;; ++i) {
                if (i >= line.size()) return false;
                if (line[i] == '"') break;
                if (line[i] == '\\' && ++i >= line.size()) return false;
                word += line[i];
            }
            ++i;
            if (i < line.size() && line[i] != ' ') return false;
        } else {
            while (i < line.size() && line[i] != ' ') word += line[i++];
            if (word.empty()) return false;
        }
        words->emplace_back(word, quoted);
        if (i < line.size() && ++i == line.size()) return false;
    }
    return true;
}

PlainRule plainRead(const std::string& line) {
    static const std::set<std::string> none = {"-f", "--syn", "--socket-exists", "--queue-bypass", "--log-uid"};
    static const std::set<std::string> one = {
        "-s",          "-d",          "-i",        "-o",          "-p",          "-m",        "--comment",
        "--uid-owner", "--gid-owner", "--mark",    "--ctstate",   "--state",     "--sport",   "--dport",
        "--sports",    "--dports",    "--u32",     "--log-prefix", "--log-level", "--reject-with",
        "--queue-num", "--set-xmark", "--or-mark", "--nflog-group", "--limit"};
    static const std::set<std::string> two = {"--tcp-flags"};
    PlainRule rule;
    std::vector<std::pair<std::string, bool>> words;
    if (!plainWords(line, &words) || words.size() < 2 || words[0].first != "-A" || words[0].second) return rule;
    rule.chain = words[1].first;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& word = words[i].first;
        if (words[i].second) return rule;
        size_t takes = 0;
        if (word == "!") {
            rule.negated = true;
            continue;
        } else if (word == "-j" || word == "-g") {
            if (i + 1 >= words.size() || words[i + 1].second || !rule.target.empty()) return rule;
            rule.target = words[i + 1].first;
            rule.isGoto = word == "-g";
            takes = 1;
        } else if (none.count(word) != 0) {
            takes = 0;
        } else if (one.count(word) != 0) {
            takes = 1;
        } else if (two.count(word) != 0) {
            takes = 2;
        } else {
            return rule;
        }
        if (word != "-j" && word != "-g" && rule.target.empty()) rule.bare = false;
        if (i + takes >= words.size() && takes > 0) return rule;
        i += takes;
    }
    rule.read = true;
    return rule;
}

// Targets that cannot let a packet out by themselves: a verdict that drops,
// or a target after which the packet goes on to the next rule.
bool harmlessTarget(const std::string& target) {
    static const std::set<std::string> targets = {"",         "DROP",        "REJECT",    "LOG",   "NFLOG",
                                                  "ULOG",     "MARK",        "CONNMARK",  "CLASSIFY", "DSCP",
                                                  "TOS",      "TCPMSS",      "SECMARK",   "CONNSECMARK",
                                                  "IDLETIMER", "AUDIT"};
    return targets.count(target) != 0;
}

enum class Claim { Accepts, Harmless, None };

struct Chains {
    std::set<std::string> names;
    std::vector<std::string> rules;  // of every chain but OUTPUT

    std::vector<const std::string*> of(const std::string& chain) const {
        std::vector<const std::string*> found;
        for (const std::string& rule : rules) {
            if (startsWith(rule, "-A " + chain + " ")) found.push_back(&rule);
        }
        return found;
    }
};

// What the plain reading says of a chain's rules, as a packet that matches
// every test but the negated ones meets them. fallsToPolicy: a RETURN, or
// the chain's end when endAccepts, goes to OUTPUT's policy (ACCEPT).
Claim plainClaim(const std::vector<const std::string*>& rules, bool fallsToPolicy, bool endAccepts,
                 const Chains& chains, int depth) {
    if (depth > 8) return Claim::None;
    for (const std::string* line : rules) {
        const PlainRule rule = plainRead(*line);
        if (!rule.read) return Claim::None;
        if (rule.negated) continue;
        if (rule.target == "ACCEPT") return Claim::Accepts;
        if (rule.target == "RETURN") {
            if (fallsToPolicy) return Claim::Accepts;
            if (rule.bare) return Claim::Harmless;
            continue;
        }
        const bool isChain = chains.names.count(rule.target) != 0;
        if (rule.isGoto) {
            if (!isChain) return Claim::Accepts;
            // The packet does not come back to this chain.
            return plainClaim(chains.of(rule.target), fallsToPolicy, fallsToPolicy, chains, depth + 1);
        }
        if (isChain) {
            const Claim inner = plainClaim(chains.of(rule.target), false, false, chains, depth + 1);
            if (inner != Claim::Harmless) return inner;
            continue;
        }
        if (!harmlessTarget(rule.target)) return Claim::Accepts;
        if (rule.bare && (rule.target == "DROP" || rule.target == "REJECT")) return Claim::Harmless;
    }
    return endAccepts ? Claim::Accepts : Claim::Harmless;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> output;
    Chains chains;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        // A line of the save's own syntax would change the table read.
        if (!startsWith(line, "-A ") || line.find('\r') != std::string::npos) continue;
        const size_t nameEnd = line.find(' ', 3);
        const std::string chain = line.substr(3, nameEnd == std::string::npos ? std::string::npos : nameEnd - 3);
        // Our own chain's name anywhere would take the jump or our chains;
        // the tool names no chain as a target (all capitals).
        if (chain.empty() || chain == "INPUT" || chain == "FORWARD" || line.find("blacklist-data") != std::string::npos ||
            (chain != "OUTPUT" && chain.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)) {
            continue;
        }
        if (chain == "OUTPUT") {
            output.push_back(line);
        } else {
            chains.names.insert(chain);
            chains.rules.push_back(line);
        }
    }
    std::string text = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
                       ":blacklist-data - [0:0]\n";
    for (const std::string& chain : chains.names) text += ":" + chain + " - [0:0]\n";
    for (const std::string& rule : output) text += rule + "\n";
    text += "-A OUTPUT -j blacklist-data\n";
    for (const std::string& rule : chains.rules) text += rule + "\n";
    text += "COMMIT\n";

    const zuv::SavedBlacklist saved = zuv::readSavedBlacklist(text, "blacklist-data");
    check(saved.jumpPositions.size() == 1);
    const std::vector<zuv::UidRange> everyone = {{0, UINT32_MAX}};
    const zuv::RuleAbove found = zuv::firstRuleAboveJumpThatMayAccept(saved, everyone, {"+"});
    if (found.found()) {
        check(found.position <= output.size() && found.text == output[found.position - 1]);
        return 0;
    }

    std::vector<const std::string*> outputRules;
    for (const std::string& rule : output) outputRules.push_back(&rule);
    // Above the jump: a RETURN falls to the policy, the jump follows the last.
    check(plainClaim(outputRules, true, false, chains, 0) != Claim::Accepts);
    return 0;
}
