/*
 * Edits an in-memory copy of the filter table as a "--noflush" restore text says, line by line;
 * nothing here reaches the kernel. applyRestoreText checks the frame, from *filter to COMMIT, and
 * passes each line between to applyLine, which finds the chain, builds the rule and changes the
 * table in place. Lines see what earlier ones did, so a chain has to exist before a command names
 * it. The first refusal stops the run with its reason in *fault.
 */
#include "replace/kernel_edit.h"

#include "replace/kernel_entry.h"
#include "replace/kernel_rule.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace zuv {
namespace {

// The kernel's bound on a chain's name, as the tools check it.
constexpr size_t kMostChainName = 28;

// Splits at whitespace alone; quotes mean nothing here, so a quoted value with a space becomes
// several words.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool sameAs(TableFamily family, const KernelRule& a, const KernelRule& b) {
    return a.jumpTo == b.jumpTo && a.fallsThrough == b.fallsThrough && sameRule(family, a.bytes, b.bytes);
}

// Counts jumps from every chain. -X needs zero, so the -D lines that remove the jumps have to come
// before it.
size_t referencesTo(const KernelTable& table, const std::string& name) {
    size_t count = 0;
    for (const KernelChain& chain : table.chains) {
        count += static_cast<size_t>(std::count_if(chain.rules.begin(), chain.rules.end(),
                                                   [&name](const KernelRule& rule) { return rule.jumpTo == name; }));
    }
    return count;
}

// One line; false with why in *fault.
bool applyLine(const std::vector<std::string>& words, KernelTable* table, std::string* fault) {
    const std::string& first = words[0];
    if (first[0] == ':') {
        const std::string name = first.substr(1);
        if (words.size() != 3 || words[1] != "-" || words[2] != "[0:0]") {
            *fault = "a chain line other than \":CHAIN - [0:0]\"";
            return false;
        }
        if (name.empty() || name.size() > kMostChainName) {
            *fault = "chain name of " + std::to_string(name.size()) + " bytes";
            return false;
        }
        KernelChain* chain = table->find(name);
        // A hook of 0 or more marks a built-in chain. Refusing it here also keeps a ":" line from
        // emptying OUTPUT.
        if (chain != nullptr && chain->hook >= 0) {
            *fault = "a policy of its own for built-in chain " + name;
            return false;
        }
        // Only the rules go: the chain stays in the table, and rules that jump to it by name still
        // find it.
        if (chain != nullptr) {
            chain->rules.clear();
        } else {
            KernelChain made;
            made.name = name;
            table->chains.push_back(made);
        }
        return true;
    }
    if (words.size() < 2) {
        *fault = "a command without a chain";
        return false;
    }
    KernelChain* chain = table->find(words[1]);
    if (chain == nullptr) {
        *fault = "no chain " + words[1];
        return false;
    }
    if (first == "-X") {
        if (words.size() != 2 || chain->hook >= 0) {
            *fault = "only a chain of the user's is deleted, alone";
            return false;
        }
        if (!chain->rules.empty() || referencesTo(*table, chain->name) != 0) {
            *fault = "chain " + chain->name + " is not empty or is referred to";
            return false;
        }
        const std::string name = chain->name;
        table->chains.erase(std::find_if(table->chains.begin(), table->chains.end(),
                                         [&name](const KernelChain& c) { return c.name == name; }));
        return true;
    }
    if (first != "-A" && first != "-I" && first != "-D" && first != "-C") {
        *fault = "the command " + first;
        return false;
    }
    size_t from = 2;
    size_t position = 1;
    // Only a leading digit makes the third word a position; in "-I OUTPUT -j DROP" the rule begins
    // there and goes to the head.
    if (first == "-I" && words.size() > 2 && !words[2].empty() && words[2][0] >= '0' && words[2][0] <= '9') {
        char* end = nullptr;
        const unsigned long number = std::strtoul(words[2].c_str(), &end, 10);
        // A chain of two rules takes 1 to 3, where 3 puts the rule last; 4, 0 and "2x" are
        // refused. A number too big for strtoul comes back as its maximum and fails the same
        // bound.
        if (*end != '\0' || number == 0 || number > chain->rules.size() + 1) {
            *fault = "rule position " + words[2];
            return false;
        }
        position = static_cast<size_t>(number);
        from = 3;
    }
    KernelRule rule;
    if (!buildKernelRule(*table, words, from, &rule, fault)) return false;
    // The rule was built against the table; the chain may have moved since.
    chain = table->find(words[1]);
    if (first == "-A") {
        chain->rules.push_back(std::move(rule));
        return true;
    }
    if (first == "-I") {
        chain->rules.insert(chain->rules.begin() + static_cast<std::ptrdiff_t>(position - 1), std::move(rule));
        return true;
    }
    // -D or -C: the first rule that is the same.
    const TableFamily family = table->family;
    // With duplicates, -D removes the first and leaves the others. -C changes nothing, but finding
    // no match fails the whole text.
    const auto found = std::find_if(chain->rules.begin(), chain->rules.end(),
                                    [&](const KernelRule& one) { return sameAs(family, one, rule); });
    if (found == chain->rules.end()) {
        *fault = "no such rule in " + chain->name;
        return false;
    }
    if (first == "-D") chain->rules.erase(found);
    return true;
}

}  // namespace

// On false the table keeps the edits of the lines before the refused one, so a caller must drop
// it, as commitThroughKernel does.
bool applyRestoreText(const std::string& text, KernelTable* table, std::string* fault) {
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    bool begun = false;
    bool committed = false;
    while (std::getline(in, line)) {
        // Blank lines count too, so the number in *fault is the line's place in the text.
        ++number;
        const std::vector<std::string> words = wordsOf(line);
        if (words.empty()) continue;
        std::string why;
        const bool one = words.size() == 1;
        if (committed) {
            why = "a line after COMMIT";
        } else if (!begun) {
            begun = one && words[0] == "*filter";
            if (!begun) why = "a text that does not begin with *filter";
        } else if (one && words[0] == "COMMIT") {
            committed = true;
        } else {
            // An empty why means success below, so a refusal without a reason is given one.
            if (!applyLine(words, table, &why) && why.empty()) why = "refused";
        }
        if (why.empty()) continue;
        *fault = "line " + std::to_string(number);
        *fault += " \"" + line + "\": ";
        *fault += why;
        return false;
    }
    // Catches a text cut short, though all its lines applied, and an empty one.
    if (!committed) {
        *fault = "no COMMIT";
        return false;
    }
    return true;
}

}  // namespace zuv
