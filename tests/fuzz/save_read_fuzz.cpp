// Fuzz target for reading a save tool's output. The input is the text a
// "-save -t filter" run printed, whatever it is. The reading must never fail
// on it; it may call it a filter table only when the text declares the three
// built-in chains inside a "*filter" block ended by "COMMIT"; everything it
// keeps of the blacklist must be ours; and a commit built over it must delete
// no sub-chain that a rule outside ours still names.
#include "firewall/rule_grammar.h"
#include "replace/layout.h"
#include "replace/restore_text.h"
#include "replace/saved_blacklist.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        fprintf(stderr, "property failed at line %d\n", line);
        abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

bool startsWith(const std::string& text, const std::string& lead) { return text.compare(0, lead.size(), lead) == 0; }

// The reference: some "*filter" block, ended by "COMMIT", declares all three.
bool referenceIsFilterTable(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    bool inFilter = false;
    std::set<std::string> declared;
    while (std::getline(in, line)) {
        if (!inFilter) {
            inFilter = line == "*filter";
            declared.clear();
        } else if (line == "COMMIT") {
            if (declared.size() == 3) return true;
            inFilter = false;
        } else {
            for (const char* chain : {"INPUT", "FORWARD", "OUTPUT"}) {
                if (startsWith(line, std::string(":") + chain + " ") || line == std::string(":") + chain) {
                    declared.insert(chain);
                }
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* chain = "blacklist-data";
    const zuv::SavedBlacklist saved = zuv::readSavedBlacklist(text, chain);

    check(saved.isFilterTable == referenceIsFilterTable(text));
    check(saved.outputRuleCount == static_cast<int>(saved.outputRules.size()));
    for (int position : saved.jumpPositions) {
        check(position >= 1 && position <= saved.outputRuleCount);
        check(saved.outputRules[static_cast<size_t>(position - 1)] == "-A OUTPUT -j blacklist-data");
    }
    for (const std::string& name : saved.chains) check(zuv::isChainOrSubChain(name, chain));
    for (const std::string& rule : saved.rules) {
        check(startsWith(rule, "-A "));
        const size_t end = rule.find(' ', 3);
        check(zuv::isChainOrSubChain(rule.substr(3, end == std::string::npos ? std::string::npos : end - 3), chain));
    }
    for (const std::string& name : saved.referencedFromOutside) {
        check(name != chain && zuv::isChainOrSubChain(name, chain));
    }

    // An empty list keeps the top chain only: every other chain read is stale.
    const zuv::Layout layout = zuv::layOut(zuv::BlacklistKind::Data, {"rmnet+"}, {});
    const std::set<std::string> referenced(saved.referencedFromOutside.begin(), saved.referencedFromOutside.end());
    std::istringstream commit(zuv::replaceText(layout, saved));
    std::string line;
    while (std::getline(commit, line)) {
        if (startsWith(line, "-X ")) check(referenced.count(line.substr(3)) == 0);
    }
    return 0;
}
