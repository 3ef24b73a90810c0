#include "replace/saved_blacklist.h"

#include "firewall/rule_grammar.h"

#include <algorithm>

namespace zuv {

namespace {

// The word after a line's one-character or "-A " lead: the chain it names.
// A line that ends before it (":OUTPUT" with no policy) names none.
std::string chainNamed(const std::string& line, size_t from) {
    if (from >= line.size()) return "";
    const size_t end = line.find(' ', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool startsWith(const std::string& line, const char* lead) { return line.compare(0, std::char_traits<char>::length(lead), lead) == 0; }

// Every target the rule names after " -j " or " -g " that is a sub-chain of
// ours (the top chain is never deleted, so a reference to it is harmless).
void noteReferences(const std::string& line, const char* chain, std::vector<std::string>* referenced) {
    for (const char* option : {" -j ", " -g "}) {
        for (size_t at = line.find(option); at != std::string::npos; at = line.find(option, at + 1)) {
            const std::string target = chainNamed(line, at + 4);
            if (target != chain && isChainOrSubChain(target, chain) &&
                std::find(referenced->begin(), referenced->end(), target) == referenced->end()) {
                referenced->push_back(target);
            }
        }
    }
}

}  // namespace

SavedBlacklist readSavedBlacklist(const std::string& saveText, const char* chain) {
    SavedBlacklist saved;
    const std::string jump = hookLine(HookEdit::Append, chain);
    bool inFilter = false;
    // One bit per built-in chain the filter block declares.
    unsigned builtIns = 0;
    size_t start = 0;
    while (start < saveText.size()) {
        size_t end = saveText.find('\n', start);
        if (end == std::string::npos) end = saveText.size();
        const std::string line = saveText.substr(start, end - start);
        start = end + 1;

        if (!inFilter) {
            inFilter = line == "*filter";
            builtIns = 0;
        } else if (line == "COMMIT") {
            inFilter = false;
            saved.isFilterTable = saved.isFilterTable || builtIns == 7;
        } else if (line.compare(0, 1, ":") == 0) {
            const std::string name = chainNamed(line, 1);
            if (name == "INPUT") {
                builtIns |= 1;
            } else if (name == "FORWARD") {
                builtIns |= 2;
            } else if (name == "OUTPUT") {
                builtIns |= 4;
                saved.outputPolicy = chainNamed(line, name.size() + 2);
            } else if (isChainOrSubChain(name, chain)) {
                saved.chains.push_back(name);
            } else {
                saved.otherChains.push_back(name);
            }
        } else if (startsWith(line, "-A ")) {
            const std::string name = chainNamed(line, 3);
            if (name == "OUTPUT") {
                ++saved.outputRuleCount;
                saved.outputRules.push_back(line);
                if (line == jump) saved.jumpPositions.push_back(saved.outputRuleCount);
                noteReferences(line, chain, &saved.referencedFromOutside);
            } else if (isChainOrSubChain(name, chain)) {
                saved.rules.push_back(line);
            } else {
                noteReferences(line, chain, &saved.referencedFromOutside);
                if (name != "INPUT" && name != "FORWARD") saved.otherRules.push_back(line);
            }
        }
    }
    return saved;
}

}  // namespace zuv
