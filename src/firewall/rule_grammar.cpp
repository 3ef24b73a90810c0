/*
 * Builds firewall rules from the vocabulary's words, as argument vectors that only borrow their
 * strings or as restore lines that own their text. The lines are joined by line() out of Pieces.
 * Word order differs between the forms: a vector puts the owner match before the address or
 * interface, a line puts it after, as the save tool does. Saved rules are compared with such lines
 * as text, so a changed order or space would make an equal rule look different. Two readers go the
 * other way, recognising sub-chain names and taking the uids out of a rule.
 */
#include "firewall/rule_grammar.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace zuv {

namespace {

constexpr const char* APPEND = "-A";
constexpr const char* DELETE = "-D";
constexpr const char* INSERT = "-I";
constexpr const char* CHECK = "-C";
constexpr const char* OUTPUT = "OUTPUT";
constexpr const char* JUMP = "-j";
// Unlike "-j", this leaves no place to come back to: a packet that reaches the end of the target
// chain resumes after the last "-j" it took, not in the chain that sent it on.
constexpr const char* GOTO = "-g";
constexpr const char* RETURN = "RETURN";
constexpr const char* OUT_INTERFACE = "-o";
constexpr const char* DESTINATION = "-d";
// The save tool prints a plain address back as a one-host network.
constexpr const char* ONE_HOST = "/32";
// The words before the uid or range; the uid stays one argument of its own.
constexpr std::array<const char*, 3> OWNER_MATCH = {"-m", "owner", "--uid-owner"};
constexpr char SUB_CHAIN_SEPARATOR = '-';

// One word of a line, or a group of words that a rule takes together,
// borrowed for the one call that builds the line: a literal or a string
// that outlives that call.
class Piece {
public:
    // Implicit, so that a line's words read as a plain list.
    Piece(const char* word) : text_(word), size_(std::strlen(word)) {}
    // May borrow a temporary, such as the result of oneHost(): it lives until the full expression
    // that calls line() ends.
    Piece(const std::string& word) : text_(word.data()), size_(word.size()) {}
    template <size_t N>
    Piece(const std::array<const char*, N>& words) : words_(words.data()), count_(N) {
        // N words need N - 1 spaces between them: OWNER_MATCH gives 2 + 2 + 5 + 11 = 20. An empty
        // array would wrap here.
        size_ = N - 1;
        for (const char* word : words) size_ += std::strlen(word);
    }

    size_t size() const { return size_; }

    void appendTo(std::string* line) const {
        // A null words_ marks a single word; otherwise the group writes its own inner spaces, and
        // line() adds only those between pieces.
        if (words_ == nullptr) {
            line->append(text_, size_);
            return;
        }
        for (size_t i = 0; i < count_; ++i) {
            if (i > 0) *line += ' ';
            *line += words_[i];
        }
    }

private:
    const char* text_ = nullptr;
    const char* const* words_ = nullptr;
    size_t count_ = 0;
    size_t size_ = 0;
};

// The words joined by single spaces, built in place with one allocation: a
// long list makes hundreds of thousands of lines.
std::string line(std::initializer_list<Piece> pieces) {
    // Needs at least one piece, or the count of spaces wraps. The sum is the exact length of the
    // text: for "-A a -g b" it is 3 spaces and 6 characters, so 9.
    size_t size = pieces.size() - 1;
    for (const Piece& piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    bool first = true;
    for (const Piece& piece : pieces) {
        if (!first) text += ' ';
        piece.appendTo(&text);
        first = false;
    }
    return text;
}

const char* hookEditWord(HookEdit edit) {
    switch (edit) {
        case HookEdit::Append:
            return APPEND;
        case HookEdit::Delete:
            return DELETE;
        case HookEdit::Insert:
            return INSERT;
        case HookEdit::Check:
            return CHECK;
    }
    // Reached only by a value outside the enum, which is then treated as Append.
    return APPEND;
}

std::string oneHost(const char* address) { return std::string(address) + ONE_HOST; }

}  // namespace

std::string subChainName(const std::string& chain, size_t number) {
    std::string name = chain;
    name += SUB_CHAIN_SEPARATOR;
    name += std::to_string(number);
    return name;
}

bool isChainOrSubChain(const std::string& name, const char* chain) {
    const size_t length = std::strlen(chain);
    if (name == chain) return true;
    // The 2 stands for the separator and at least one digit, so "blacklist-data-" is refused. This
    // test also has to precede name[length], which it keeps in range.
    if (name.size() < length + 2 || name.compare(0, length, chain) != 0 || name[length] != SUB_CHAIN_SEPARATOR) {
        return false;
    }
    // Digits to the very end: "blacklist-data-12" passes, "blacklist-data-1-2" and
    // "blacklist-data-old" do not.
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(length) + 1, name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The array keeps the chain pointer itself, so the caller's string must outlive it.
HookArgs hookArgs(HookEdit edit, const char* chain) { return {hookEditWord(edit), OUTPUT, JUMP, chain}; }

// The whole array goes in as one Piece, so the line and the argument vector cannot drift apart.
std::string hookLine(HookEdit edit, const std::string& chain) { return line({hookArgs(edit, chain.c_str())}); }

std::string hookLineAt(int position, const std::string& chain) {
    return line({INSERT, OUTPUT, std::to_string(position), JUMP, chain});
}

// The address goes in as given, without the "/32" that mmsRuleLine adds. The uid and address
// pointers must stay valid until the tool has run.
RuleArgs mmsRule(const char* uid, const char* address) {
    return {APPEND, MMS_CHAIN, OWNER_MATCH[0], OWNER_MATCH[1], OWNER_MATCH[2], uid,
            DESTINATION, address, JUMP, MMS_VERDICT};
}

RuleArgs dataRule(const char* uid, const char* interfacePattern) {
    return {APPEND, DATA_CHAIN, OWNER_MATCH[0], OWNER_MATCH[1], OWNER_MATCH[2], uid,
            OUT_INTERFACE, interfacePattern, JUMP, DATA_VERDICT};
}

std::string mmsRuleLine(const std::string& uid, const char* address) {
    return line({APPEND, MMS_CHAIN, DESTINATION, oneHost(address), OWNER_MATCH, uid, JUMP, MMS_VERDICT});
}

std::string dataRuleLine(const std::string& uid, const char* interfacePattern) {
    return line({APPEND, DATA_CHAIN, OUT_INTERFACE, interfacePattern, OWNER_MATCH, uid, JUMP, DATA_VERDICT});
}

std::string mmsEntryLine(const std::string& uids, const char* address, const std::string& subChain) {
    return line({APPEND, MMS_CHAIN, DESTINATION, oneHost(address), OWNER_MATCH, uids, GOTO, subChain});
}

std::string dataEntryLine(const std::string& uids, const char* interfacePattern, const std::string& subChain) {
    return line({APPEND, DATA_CHAIN, OUT_INTERFACE, interfacePattern, OWNER_MATCH, uids, GOTO, subChain});
}

// The same line as dataEntryLine, but for a chain of the caller's choice instead of the top one.
std::string interfaceEntryLine(const std::string& chain, const std::string& uids, const std::string& interfacePattern,
                               const std::string& subChain) {
    return line({APPEND, chain, OUT_INTERFACE, interfacePattern, OWNER_MATCH, uids, GOTO, subChain});
}

std::string interfaceGotoLine(const std::string& chain, const std::string& interfacePattern,
                              const std::string& subChain) {
    return line({APPEND, chain, OUT_INTERFACE, interfacePattern, GOTO, subChain});
}

// Matching packets skip whatever follows in the chain, so this line works only ahead of the rules
// it is meant to spare them.
std::string interfaceReturnLine(const std::string& chain, const std::string& interfacePattern) {
    return line({APPEND, chain, OUT_INTERFACE, interfacePattern, JUMP, RETURN});
}

// Tests the uid alone: any limit to an interface or address must come from the rules that lead
// into the chain.
std::string ownerVerdictLine(const std::string& chain, const std::string& uids, const char* verdict) {
    return line({APPEND, chain, OWNER_MATCH, uids, JUMP, verdict});
}

std::string ownerGotoLine(const std::string& chain, const std::string& uids, const std::string& subChain) {
    return line({APPEND, chain, OWNER_MATCH, uids, GOTO, subChain});
}

// Has no test, so every packet that gets here moves on and a rule appended after it is never met.
std::string gotoLine(const std::string& chain, const std::string& subChain) {
    return line({APPEND, chain, GOTO, subChain});
}

std::string ownerMatchUids(const std::string& rule) {
    // The option's word as the line spaces it, and the word after it.
    const char* option = OWNER_MATCH.back();
    const size_t length = std::strlen(option);
    // A hit inside a longer word does not end the search; it resumes one character further on.
    for (size_t at = rule.find(option); at != std::string::npos; at = rule.find(option, at + 1)) {
        // In "-A c -m owner --uid-owner 10001-10003 -j DROP" the option is at 14, so the uids
        // start at 14 + 11 + 1 = 26 and end at 37.
        const size_t from = at + length + 1;
        // The option must be a whole word with a space on both sides. The size test comes before
        // rule[from - 1], as an option that ends the rule puts from one past its size.
        if (at == 0 || rule[at - 1] != ' ' || from > rule.size() || rule[from - 1] != ' ') continue;
        const size_t end = rule.find(' ', from);
        return rule.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    return "";
}

}  // namespace zuv
