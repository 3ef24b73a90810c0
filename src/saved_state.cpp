/*
 * Reads one blacklist chain's state out of a firewall tool's save text in a single pass over its
 * lines. Lines count only between "*filter" and "COMMIT", so a chain of the same name in another
 * table is passed over. Declarations and "-A" lines of the chain and its sub-chains are kept in
 * save order, while OUTPUT's rules are just counted and the places of its plain jumps noted.
 */
#include "saved_state.h"

#include "blacklist_layout.h"

namespace zuv {

namespace {

// The word after a line's one-character or "-A " lead: the chain it names.
std::string chainNamed(const std::string& line, size_t from) {
    const size_t end = line.find(' ', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

SavedBlacklist readSavedBlacklist(const std::string& saveText, const char* chain) {
    SavedBlacklist saved;
    const std::string jump = std::string("-A OUTPUT -j ") + chain;
    bool inFilter = false;
    size_t start = 0;
    while (start < saveText.size()) {
        size_t end = saveText.find('\n', start);
        if (end == std::string::npos) end = saveText.size();
        const std::string line = saveText.substr(start, end - start);
        start = end + 1;

        if (!inFilter) {
            inFilter = line == "*filter";
        } else if (line == "COMMIT") {
            inFilter = false;
        } else if (line.compare(0, 1, ":") == 0) {
            const std::string name = chainNamed(line, 1);
            if (isChainOrSubChain(name, chain)) saved.chains.push_back(name);
        } else if (line.compare(0, 3, "-A ") == 0) {
            const std::string name = chainNamed(line, 3);
            if (name == "OUTPUT") {
                // Counted before the comparison, so positions are 1-based: a jump that is OUTPUT's
                // third rule is noted as 3.
                ++saved.outputRuleCount;
                if (line == jump) saved.jumpPositions.push_back(saved.outputRuleCount);
            } else if (isChainOrSubChain(name, chain)) {
                saved.rules.push_back(line);
            }
        }
    }
    return saved;
}

}  // namespace zuv
