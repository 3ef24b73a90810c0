#include "replace/restore_text.h"

#include "firewall/rule_grammar.h"

#include <unordered_set>

namespace zuv {

namespace {

// Long lists make tens of thousands of sub-chains: look names up by hash.
using NameSet = std::unordered_set<std::string>;

NameSet namesOf(const Layout& layout) {
    NameSet names;
    for (const LaidChain& chain : layout.chains) names.insert(chain.name);
    return names;
}

NameSet namesOf(const SavedBlacklist& saved) { return NameSet(saved.chains.begin(), saved.chains.end()); }

bool contains(const NameSet& names, const std::string& name) { return names.count(name) != 0; }

// In noflush mode a chain line makes the chain or empties it; a jump into it
// survives. Every chain a rule jumps or goes to must be declared before it.
void declare(std::string* text, const std::string& chain) { *text += ":" + chain + " - [0:0]\n"; }

}  // namespace

std::string replaceText(const Layout& layout, const SavedBlacklist& before) {
    const NameSet laid = namesOf(layout);
    const std::string& top = layout.chains.front().name;
    std::vector<std::string> stale;
    for (const std::string& name : before.chains) {
        if (!contains(laid, name)) stale.push_back(name);
    }

    std::string text = "*filter\n";
    for (const LaidChain& chain : layout.chains) declare(&text, chain.name);
    for (const std::string& name : stale) declare(&text, name);
    for (const LaidChain& chain : layout.chains) {
        for (const std::string& rule : chain.rules) text += rule + "\n";
    }
    // The positions read may be stale by now: another process may have
    // added or deleted rules above the jump, and a rule that may accept
    // inserted meanwhile at the top would stand before a jump left where it
    // was. So every jump read goes by match, which fails the whole commit if
    // one went meanwhile, and one comes back at the top, behind no rule.
    for (size_t i = 0; i < before.jumpPositions.size(); ++i) text += hookLine(HookEdit::Delete, top) + "\n";
    text += hookLine(HookEdit::Insert, top) + "\n";
    // Flushed above, and no chain of ours refers to them any more. One that a
    // rule elsewhere still names would fail the whole commit: it stays,
    // empty, until a later call finds it free.
    const NameSet referenced(before.referencedFromOutside.begin(), before.referencedFromOutside.end());
    for (const std::string& name : stale) {
        if (!contains(referenced, name)) text += "-X " + name + "\n";
    }
    text += "COMMIT\n";
    return text;
}

std::string putBackText(const Layout& layout, const SavedBlacklist& before) {
    const NameSet laid = namesOf(layout);
    const NameSet had = namesOf(before);
    const std::string& top = layout.chains.front().name;

    std::string text = "*filter\n";
    for (const LaidChain& chain : layout.chains) declare(&text, chain.name);
    for (const std::string& name : before.chains) {
        if (!contains(laid, name)) declare(&text, name);
    }
    for (const std::string& rule : before.rules) text += rule + "\n";
    if (before.jumpPositions.empty()) {
        text += hookLine(HookEdit::Delete, top) + "\n";
    } else {
        // replaceText left one jump, at the top: it stays there for a jump
        // read first, and goes back to each place read, in ascending order,
        // so that each finds every rule before it already back.
        size_t from = 0;
        if (before.jumpPositions.front() == 1) {
            from = 1;
        } else {
            text += hookLine(HookEdit::Delete, top) + "\n";
        }
        for (size_t i = from; i < before.jumpPositions.size(); ++i) {
            text += hookLineAt(before.jumpPositions[i], top) + "\n";
        }
    }
    for (const LaidChain& chain : layout.chains) {
        if (!contains(had, chain.name)) text += "-X " + chain.name + "\n";
    }
    text += "COMMIT\n";
    return text;
}

}  // namespace zuv
