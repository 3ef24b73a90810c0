/*
 * Writes the rules of the blacklists, as argument lists or as restore lines, and reads lines in
 * the save tool's format back into SavedRule. The line builders hand their words to line(), which
 * joins them with single spaces. In the other direction readSavedRule runs readRule, which takes
 * words from a WordReader and looks each option up in the tables below to learn how many values
 * follow it. A word the tables do not explain makes the whole line not understood, so a new module
 * or target option has to be added there first. Both directions share the word constants, so a
 * changed word changes what is written and what is recognised.
 */
#include "firewall/rule_grammar.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace zuv {

namespace {

constexpr const char* APPEND = "-A";
constexpr const char* DELETE = "-D";
constexpr const char* INSERT = "-I";
constexpr const char* OUTPUT = "OUTPUT";
constexpr const char* JUMP = "-j";
constexpr const char* GOTO = "-g";
constexpr const char* RETURN = "RETURN";
constexpr const char* OUT_INTERFACE = "-o";
constexpr const char* DESTINATION = "-d";
// The save tool prints a plain address back as a one-host network.
constexpr const char* ONE_HOST = "/32";
constexpr const char* MATCH = "-m";
constexpr const char* OWNER_MODULE = "owner";
constexpr const char* UID_OWNER = "--uid-owner";
// The words before the uid or range; the uid stays one argument of its own.
constexpr std::array<const char*, 3> OWNER_MATCH = {MATCH, OWNER_MODULE, UID_OWNER};
// The chain names hold this character themselves ("blacklist-data"), so isChainOrSubChain compares
// the whole chain name first and does not cut at a separator.
constexpr char SUB_CHAIN_SEPARATOR = '-';

// One word of a line, or a group of words that a rule takes together,
// borrowed for the one call that builds the line: a literal or a string
// that outlives that call.
class Piece {
public:
    // Implicit, so that a line's words read as a plain list.
    Piece(const char* word) : text_(word), size_(std::strlen(word)) {}
    // Borrows the string's bytes. A temporary such as oneHost(address) in a call to line() is
    // fine, since it lives until the end of the full expression, after line() has returned.
    Piece(const std::string& word) : text_(word.data()), size_(word.size()) {}
    template <size_t N>
    Piece(const std::array<const char*, N>& words) : words_(words.data()), count_(N) {
        // Starts with the spaces between the words, so the group must hold at least one.
        // OWNER_MATCH gives 2 + (2 + 5 + 11) = 20, the length of "-m owner --uid-owner".
        size_ = N - 1;
        for (const char* word : words) size_ += std::strlen(word);
    }

    // Must be exactly what appendTo adds, inner spaces included, as line() reserves by it.
    size_t size() const { return size_; }

    void appendTo(std::string* line) const {
        // A null words_ marks a single word; a group has it set and leaves text_ null.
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
    // Read by size_, not up to a NUL.
    const char* text_ = nullptr;
    const char* const* words_ = nullptr;
    size_t count_ = 0;
    size_t size_ = 0;
};

// The words joined by single spaces, built in place with one allocation: a
// long list makes hundreds of thousands of lines.
std::string line(std::initializer_list<Piece> pieces) {
    // One space between each two pieces. The list must not be empty: the subtraction is unsigned
    // and would wrap to a huge size to reserve.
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

// The command word that stands first in a hook rule, for the argument list and the restore line
// alike.
const char* hookEditWord(HookEdit edit) {
    switch (edit) {
        case HookEdit::Append:
            return APPEND;
        case HookEdit::Delete:
            return DELETE;
        case HookEdit::Insert:
            return INSERT;
    }
    // Reached by a value that the cases above do not name; it then counts as an append.
    return APPEND;
}

// Used for restore lines, so that their text agrees with what the save tool prints later. mmsRule
// passes its address on as it is.
std::string oneHost(const char* address) { return std::string(address) + ONE_HOST; }

// ---- The save tool's language ----

// An option of a test module or a target, and the words it takes. A string
// value is printed quoted when it needs it; any other value is one word.
struct OptionForm {
    const char* owner;  // the module or target; "" for the built-in tests
    const char* name;
    const char* longName;  // the built-in tests' other spelling, or null
    // How many words follow the name: 0 for a bare flag such as "--syn", 2 for "--tcp-flags" with
    // its mask and its flags. A wrong number here makes the reader take a value for an option, or
    // an option for a value.
    unsigned arity;
    // Set for values that may be quoted and hold spaces, such as a comment; they go through
    // WordReader::string.
    bool string;
};

constexpr const char* NO_OTHER = nullptr;

// The tests every rule may carry, as the tool prints them and spelt out.
constexpr OptionForm BUILT_IN_TESTS[] = {
    {"", "-s", "--source", 1, false},        {"", DESTINATION, "--destination", 1, false},
    {"", "-i", "--in-interface", 1, false},  {"", OUT_INTERFACE, "--out-interface", 1, false},
    {"", "-p", "--protocol", 1, false},      {"", "-f", "--fragment", 0, false},
};

// The modules' options: those of the modules a phone's own rules use (netd's,
// the firewall apps'), and the common ones.
constexpr OptionForm MODULE_OPTIONS[] = {
    {OWNER_MODULE, UID_OWNER, NO_OTHER, 1, false},
    {OWNER_MODULE, "--gid-owner", NO_OTHER, 1, false},
    {OWNER_MODULE, "--socket-exists", NO_OTHER, 0, false},
    {OWNER_MODULE, "--suppl-groups", NO_OTHER, 0, false},
    {"comment", "--comment", NO_OTHER, 1, true},
    {"mark", "--mark", NO_OTHER, 1, false},
    {"connmark", "--mark", NO_OTHER, 1, false},
    {"state", "--state", NO_OTHER, 1, false},
    {"conntrack", "--ctstate", NO_OTHER, 1, false},
    {"conntrack", "--ctproto", NO_OTHER, 1, false},
    {"conntrack", "--ctorigsrc", NO_OTHER, 1, false},
    {"conntrack", "--ctorigdst", NO_OTHER, 1, false},
    {"conntrack", "--ctreplsrc", NO_OTHER, 1, false},
    {"conntrack", "--ctrepldst", NO_OTHER, 1, false},
    {"conntrack", "--ctorigsrcport", NO_OTHER, 1, false},
    {"conntrack", "--ctorigdstport", NO_OTHER, 1, false},
    {"conntrack", "--ctreplsrcport", NO_OTHER, 1, false},
    {"conntrack", "--ctrepldstport", NO_OTHER, 1, false},
    {"conntrack", "--ctstatus", NO_OTHER, 1, false},
    {"conntrack", "--ctexpire", NO_OTHER, 1, false},
    {"conntrack", "--ctdir", NO_OTHER, 1, false},
    {"tcp", "--sport", NO_OTHER, 1, false},
    {"tcp", "--dport", NO_OTHER, 1, false},
    {"tcp", "--tcp-flags", NO_OTHER, 2, false},
    {"tcp", "--syn", NO_OTHER, 0, false},
    {"tcp", "--tcp-option", NO_OTHER, 1, false},
    {"udp", "--sport", NO_OTHER, 1, false},
    {"udp", "--dport", NO_OTHER, 1, false},
    {"icmp", "--icmp-type", NO_OTHER, 1, false},
    {"icmp6", "--icmpv6-type", NO_OTHER, 1, false},
    {"multiport", "--sports", NO_OTHER, 1, false},
    {"multiport", "--dports", NO_OTHER, 1, false},
    {"multiport", "--ports", NO_OTHER, 1, false},
    {"u32", "--u32", NO_OTHER, 1, true},
    {"quota2", "--quota", NO_OTHER, 1, false},
    {"quota2", "--name", NO_OTHER, 1, false},
    {"quota2", "--grow", NO_OTHER, 0, false},
    {"quota2", "--no-change", NO_OTHER, 0, false},
    {"quota2", "--packets", NO_OTHER, 0, false},
    {"quota", "--quota", NO_OTHER, 1, false},
    {"limit", "--limit", NO_OTHER, 1, false},
    {"limit", "--limit-burst", NO_OTHER, 1, false},
    {"iprange", "--src-range", NO_OTHER, 1, false},
    {"iprange", "--dst-range", NO_OTHER, 1, false},
    {"addrtype", "--src-type", NO_OTHER, 1, false},
    {"addrtype", "--dst-type", NO_OTHER, 1, false},
    {"addrtype", "--limit-iface-in", NO_OTHER, 0, false},
    {"addrtype", "--limit-iface-out", NO_OTHER, 0, false},
    {"pkttype", "--pkt-type", NO_OTHER, 1, false},
    {"length", "--length", NO_OTHER, 1, false},
    {"set", "--match-set", NO_OTHER, 2, false},
    {"statistic", "--mode", NO_OTHER, 1, false},
    {"statistic", "--probability", NO_OTHER, 1, false},
    {"statistic", "--every", NO_OTHER, 1, false},
    {"statistic", "--packet", NO_OTHER, 1, false},
    {"helper", "--helper", NO_OTHER, 1, true},
    {"tos", "--tos", NO_OTHER, 1, false},
    {"dscp", "--dscp", NO_OTHER, 1, false},
    {"dscp", "--dscp-class", NO_OTHER, 1, false},
    {"ttl", "--ttl-eq", NO_OTHER, 1, false},
    {"ttl", "--ttl-lt", NO_OTHER, 1, false},
    {"ttl", "--ttl-gt", NO_OTHER, 1, false},
    {"hl", "--hl-eq", NO_OTHER, 1, false},
    {"hl", "--hl-lt", NO_OTHER, 1, false},
    {"hl", "--hl-gt", NO_OTHER, 1, false},
    {"connbytes", "--connbytes", NO_OTHER, 1, false},
    {"connbytes", "--connbytes-dir", NO_OTHER, 1, false},
    {"connbytes", "--connbytes-mode", NO_OTHER, 1, false},
    {"string", "--string", NO_OTHER, 1, true},
    {"string", "--hex-string", NO_OTHER, 1, true},
    {"string", "--algo", NO_OTHER, 1, false},
    {"string", "--from", NO_OTHER, 1, false},
    {"string", "--to", NO_OTHER, 1, false},
    {"string", "--icase", NO_OTHER, 0, false},
};

// The targets the reader knows, and whether each hands the packet on.
struct TargetForm {
    const char* name;
    bool goesOn;
};
// A target missing here can still be read: readRule asks TARGET_OPTIONS alone, so a jump without
// options is understood whatever its name. targetGoesOn then answers false for it. A new target
// that takes options needs an entry in both tables.
constexpr TargetForm TARGETS[] = {
    {"ACCEPT", false},  {"DROP", false},     {"REJECT", false},      {RETURN, false},    {"NFQUEUE", false},
    {"LOG", true},      {"NFLOG", true},     {"ULOG", true},         {"MARK", true},     {"CONNMARK", true},
    {"CLASSIFY", true}, {"DSCP", true},      {"TOS", true},          {"TCPMSS", true},   {"SECMARK", true},
    {"CONNSECMARK", true}, {"IDLETIMER", true}, {"AUDIT", true},
};

// The owner is the target's name as it follows "-j". "--set-mark" stands under both MARK and
// CONNMARK, and the rule's own target decides which entry is meant.
constexpr OptionForm TARGET_OPTIONS[] = {
    {"REJECT", "--reject-with", NO_OTHER, 1, false},
    {"NFQUEUE", "--queue-num", NO_OTHER, 1, false},
    {"NFQUEUE", "--queue-balance", NO_OTHER, 1, false},
    {"NFQUEUE", "--queue-bypass", NO_OTHER, 0, false},
    {"NFQUEUE", "--queue-cpu-fanout", NO_OTHER, 0, false},
    {"LOG", "--log-level", NO_OTHER, 1, false},
    {"LOG", "--log-prefix", NO_OTHER, 1, true},
    {"LOG", "--log-tcp-sequence", NO_OTHER, 0, false},
    {"LOG", "--log-tcp-options", NO_OTHER, 0, false},
    {"LOG", "--log-ip-options", NO_OTHER, 0, false},
    {"LOG", "--log-uid", NO_OTHER, 0, false},
    {"LOG", "--log-macdecode", NO_OTHER, 0, false},
    {"NFLOG", "--nflog-group", NO_OTHER, 1, false},
    {"NFLOG", "--nflog-prefix", NO_OTHER, 1, true},
    {"NFLOG", "--nflog-range", NO_OTHER, 1, false},
    {"NFLOG", "--nflog-size", NO_OTHER, 1, false},
    {"NFLOG", "--nflog-threshold", NO_OTHER, 1, false},
    {"ULOG", "--ulog-nlgroup", NO_OTHER, 1, false},
    {"ULOG", "--ulog-prefix", NO_OTHER, 1, true},
    {"ULOG", "--ulog-cprange", NO_OTHER, 1, false},
    {"ULOG", "--ulog-qthreshold", NO_OTHER, 1, false},
    {"MARK", "--set-xmark", NO_OTHER, 1, false},
    {"MARK", "--set-mark", NO_OTHER, 1, false},
    {"MARK", "--and-mark", NO_OTHER, 1, false},
    {"MARK", "--or-mark", NO_OTHER, 1, false},
    {"MARK", "--xor-mark", NO_OTHER, 1, false},
    {"CONNMARK", "--set-xmark", NO_OTHER, 1, false},
    {"CONNMARK", "--set-mark", NO_OTHER, 1, false},
    {"CONNMARK", "--and-mark", NO_OTHER, 1, false},
    {"CONNMARK", "--or-mark", NO_OTHER, 1, false},
    {"CONNMARK", "--xor-mark", NO_OTHER, 1, false},
    {"CONNMARK", "--save-mark", NO_OTHER, 0, false},
    {"CONNMARK", "--restore-mark", NO_OTHER, 0, false},
    {"CONNMARK", "--nfmask", NO_OTHER, 1, false},
    {"CONNMARK", "--ctmask", NO_OTHER, 1, false},
    {"CONNMARK", "--mask", NO_OTHER, 1, false},
    {"CLASSIFY", "--set-class", NO_OTHER, 1, false},
    {"DSCP", "--set-dscp", NO_OTHER, 1, false},
    {"DSCP", "--set-dscp-class", NO_OTHER, 1, false},
    {"TOS", "--set-tos", NO_OTHER, 1, false},
    {"TOS", "--and-tos", NO_OTHER, 1, false},
    {"TOS", "--or-tos", NO_OTHER, 1, false},
    {"TOS", "--xor-tos", NO_OTHER, 1, false},
    {"TCPMSS", "--set-mss", NO_OTHER, 1, false},
    {"TCPMSS", "--clamp-mss-to-pmtu", NO_OTHER, 0, false},
    {"SECMARK", "--selctx", NO_OTHER, 1, true},
    {"CONNSECMARK", "--save", NO_OTHER, 0, false},
    {"CONNSECMARK", "--restore", NO_OTHER, 0, false},
    {"IDLETIMER", "--timeout", NO_OTHER, 1, false},
    {"IDLETIMER", "--label", NO_OTHER, 1, true},
    {"IDLETIMER", "--send_nl_msg", NO_OTHER, 1, false},
    {"AUDIT", "--type", NO_OTHER, 1, false},
};

// The owner has to match as well as the word, because modules share option names: "--mark" belongs
// to mark and to connmark, "--sport" to tcp and to udp. Null when the owner has no such option.
template <size_t N>
const OptionForm* findOption(const OptionForm (&table)[N], const std::string& owner, const std::string& word) {
    for (const OptionForm& form : table) {
        if (owner == form.owner && (word == form.name || (form.longName != nullptr && word == form.longName))) {
            return &form;
        }
    }
    return nullptr;
}

// Null for a name outside TARGETS, which a user-defined chain's name normally is.
const TargetForm* findTarget(const std::string& name) {
    for (const TargetForm& form : TARGETS) {
        if (name == form.name) return &form;
    }
    return nullptr;
}

// Reads a line word by word; every word ends at a single space or at the
// end of the line.
class WordReader {
public:
    // Keeps a reference, so the line must outlive the reader.
    explicit WordReader(const std::string& line) : line_(line) {}

    // True at once for an empty line, on which word() then fails.
    bool atEnd() const { return at_ >= line_.size(); }

    // One word as it is printed, quotes and backslashes included.
    bool word(std::string* out) {
        if (atEnd()) return false;
        size_t end = line_.find(' ', at_);
        if (end == std::string::npos) end = line_.size();
        // An empty word means a leading space or two spaces in a row: in "-A  OUTPUT" the second
        // word would start at 3, on a space, and the line is refused.
        if (end == at_) return false;
        out->assign(line_, at_, end - at_);
        return next(end);
    }

    // A string value: one word when it needs no quotes, else a double-quoted
    // one whose backslash takes the next byte as it is.
    bool string(std::string* out) {
        // Only an opening quote selects the quoted form; a quote further inside an unquoted word
        // is kept as a plain byte.
        if (atEnd() || line_[at_] != '"') return word(out);
        out->clear();
        for (size_t i = at_ + 1; i < line_.size(); ++i) {
            const char c = line_[i];
            if (c == '\\') {
                // A backslash as the last byte has nothing to escape. Otherwise the byte after it
                // is taken without a look at what it is, so an escaped quote does not close the
                // value: "a\"b" reads as a"b.
                if (++i == line_.size()) return false;
                *out += line_[i];
            } else if (c == '"') {
                // The closing quote must itself be followed by a space or the end of the line,
                // which next() checks; "ab"c is refused.
                return next(i + 1);
            } else {
                *out += c;
            }
        }
        // The line ended inside the quotes. What was gathered stays in *out, so a caller must go
        // by the result and not by the string.
        return false;
    }

private:
    // After a word: the end of the line, or one space and more to come.
    bool next(size_t end) {
        if (end == line_.size()) {
            at_ = end;
            return true;
        }
        // A space with nothing after it is refused too: in "-j DROP " the word ends at 7 and 7 + 1
        // is the line's size.
        if (line_[end] != ' ' || end + 1 == line_.size()) return false;
        at_ = end + 1;
        return true;
    }

    const std::string& line_;
    // Where the next word starts, or the line's size once all is read. It moves in next() alone,
    // so a word that fails leaves it in place.
    size_t at_ = 0;
};

bool readValues(WordReader* reader, const OptionForm& form, RuleOption* option) {
    // Stores the table's name, not the word that was read, so "--out-interface" and "-o" both come
    // out as "-o" and findTest needs to know one spelling.
    option->name = form.name;
    // One slot per expected value; with an arity of 0 the loop below reads nothing and the option
    // succeeds.
    option->values.resize(form.arity);
    for (std::string& value : option->values) {
        if (!(form.string ? reader->string(&value) : reader->word(&value))) return false;
    }
    return true;
}

bool isOneOf(const std::string& word, const char* shortName, const char* longName) {
    return word == shortName || word == longName;
}

// Takes "-A", the chain, then tests and modules in the order of the line, then at most one target
// with its options. It stops with false at the first word it cannot place, and the rule then keeps
// what had been read so far. A rule that ends without a target is accepted.
bool readRule(const std::string& line, SavedRule* rule) {
    WordReader reader(line);
    std::string word;
    // Only "-A" begins a rule here; a save's other lines, such as "*filter", ":OUTPUT ACCEPT" or
    // "COMMIT", fail at this first word.
    if (!reader.word(&word) || word != APPEND || !reader.word(&rule->chain)) return false;
    // Before the target: tests; after it: the target's options.
    bool inTarget = false;
    while (!reader.atEnd()) {
        if (!reader.word(&word)) return false;
        RuleOption option;
        // The "!" stands before the option it turns round. Between an option and its value it is
        // read as the value, and the real value then fails as an unknown option, so that order is
        // refused.
        if (word == "!") {
            option.negated = true;
            if (inTarget || !reader.word(&word)) return false;
        }
        if (inTarget) {
            // A chain, or a target the reader does not know, takes none.
            const OptionForm* form = rule->isGoto ? nullptr : findOption(TARGET_OPTIONS, rule->target, word);
            // From the target on, another "-j", an "-m" or a test is looked up here as a target
            // option, is not found, and makes the line fail.
            if (form == nullptr || !readValues(&reader, *form, &option)) return false;
            rule->targetOptions.push_back(std::move(option));
        } else if (isOneOf(word, JUMP, "--jump") || isOneOf(word, GOTO, "--goto")) {
            // A jump or a module load cannot be negated, so a "!" before either is refused.
            if (option.negated || !reader.word(&rule->target)) return false;
            rule->isGoto = isOneOf(word, GOTO, "--goto");
            inTarget = true;
        } else if (isOneOf(word, MATCH, "--match")) {
            std::string module;
            if (option.negated || !reader.word(&module)) return false;
            // Kept in the line's order, as the last one loaded decides what the module options
            // after it mean.
            rule->modules.push_back(std::move(module));
        } else {
            const OptionForm* form = findOption(BUILT_IN_TESTS, "", word);
            // Module options are looked up under the module loaded last. In "-m mark --mark 1 -m
            // connmark --mark 2" the first value goes to mark and the second to connmark, while
            // "-m tcp -m owner --dport 53" fails because owner has no "--dport".
            if (form == nullptr && !rule->modules.empty()) form = findOption(MODULE_OPTIONS, rule->modules.back(), word);
            if (form == nullptr) return false;
            // The tool takes each built-in test once.
            if (form->owner[0] == '\0' &&
                std::any_of(rule->tests.begin(), rule->tests.end(),
                            [form](const RuleOption& seen) { return seen.module.empty() && seen.name == form->name; })) {
                // Compared by the table's short name, so "-o" followed by "--out-interface" ends
                // here as well. A module's options are not held to this and may come again.
                return false;
            }
            if (!readValues(&reader, *form, &option)) return false;
            // Empty for a built-in test; the check for repeats above and outInterfaceTest both
            // tell such tests by that.
            option.module = form->owner;
            rule->tests.push_back(std::move(option));
        }
    }
    return true;
}

// The first match when a test comes more than once, null when there is none. The pointer leads
// into rule.tests and is good only while the rule lives and that list is unchanged.
const RuleOption* findTest(const SavedRule& rule, const char* module, const char* name) {
    for (const RuleOption& test : rule.tests) {
        if (test.module == module && test.name == name) return &test;
    }
    return nullptr;
}

}  // namespace

// For example "blacklist-data" and 3 give "blacklist-data-3", a name isChainOrSubChain accepts for
// that chain.
std::string subChainName(const std::string& chain, size_t number) {
    std::string name = chain;
    name += SUB_CHAIN_SEPARATOR;
    name += std::to_string(number);
    return name;
}

bool isChainOrSubChain(const std::string& name, const char* chain) {
    const size_t length = std::strlen(chain);
    if (name == chain) return true;
    // At least a separator and one digit must follow, since all_of below would be true for no
    // digits at all. For "blacklist-data" (14 bytes) a sub-chain's name has 16 or more:
    // "blacklist-data-" is too short, and "blacklist-database" has a 'b' where the separator
    // belongs.
    if (name.size() < length + 2 || name.compare(0, length, chain) != 0 || name[length] != SUB_CHAIN_SEPARATOR) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(length) + 1, name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The chain is borrowed as a pointer, so its text must live as long as the arguments are in use.
HookArgs hookArgs(HookEdit edit, const char* chain) { return {hookEditWord(edit), OUTPUT, JUMP, chain}; }

// Joins the very words of hookArgs, so the two forms of a hook rule cannot drift apart.
std::string hookLine(HookEdit edit, const std::string& chain) { return line({hookArgs(edit, chain.c_str())}); }

// The tool counts positions from 1, so 1 puts the jump before OUTPUT's present first rule. The
// number is written as given, without a check.
std::string hookLineAt(int position, const std::string& chain) {
    return line({INSERT, OUTPUT, std::to_string(position), JUMP, chain});
}

RuleArgs mmsRule(const char* uid, const char* address) {
    return {APPEND, MMS_CHAIN, OWNER_MATCH[0], OWNER_MATCH[1], OWNER_MATCH[2], uid,
            DESTINATION, address, JUMP, MMS_VERDICT};
}

RuleArgs dataRule(const char* uid, const char* interfacePattern) {
    return {APPEND, DATA_CHAIN, OWNER_MATCH[0], OWNER_MATCH[1], OWNER_MATCH[2], uid,
            OUT_INTERFACE, interfacePattern, JUMP, DATA_VERDICT};
}

// The address comes before the owner match here, unlike in mmsRule: the save tool prints built-in
// tests ahead of the modules' tests, and this line keeps that order.
std::string mmsRuleLine(const std::string& uid, const char* address) {
    return line({APPEND, MMS_CHAIN, DESTINATION, oneHost(address), OWNER_MATCH, uid, JUMP, MMS_VERDICT});
}

std::string dataRuleLine(const std::string& uid, const char* interfacePattern) {
    return line({APPEND, DATA_CHAIN, OUT_INTERFACE, interfacePattern, OWNER_MATCH, uid, JUMP, DATA_VERDICT});
}

// Sends the matching packets on with a goto, not a jump. A packet that reaches the sub-chain's end
// without a verdict therefore does not come back to the rule after this one, but goes on after the
// rule that jumped to this chain.
std::string mmsEntryLine(const std::string& uids, const char* address, const std::string& subChain) {
    return line({APPEND, MMS_CHAIN, DESTINATION, oneHost(address), OWNER_MATCH, uids, GOTO, subChain});
}

std::string dataEntryLine(const std::string& uids, const char* interfacePattern, const std::string& subChain) {
    return line({APPEND, DATA_CHAIN, OUT_INTERFACE, interfacePattern, OWNER_MATCH, uids, GOTO, subChain});
}

// The form of dataEntryLine for a chain of the caller's choice, so that sub-chains can branch on
// interface and uid as well.
std::string interfaceEntryLine(const std::string& chain, const std::string& uids, const std::string& interfacePattern,
                               const std::string& subChain) {
    return line({APPEND, chain, OUT_INTERFACE, interfacePattern, OWNER_MATCH, uids, GOTO, subChain});
}

// Has no owner match: it takes whatever packet leaves by the interface, and the uids are left for
// the sub-chain to test.
std::string interfaceGotoLine(const std::string& chain, const std::string& interfacePattern,
                              const std::string& subChain) {
    return line({APPEND, chain, OUT_INTERFACE, interfacePattern, GOTO, subChain});
}

// Ends this chain for packets leaving by the interface, so rules meant to apply to them must stand
// before it. In a chain entered by goto, the return leads back to the chain that last jumped, not
// to the one holding the goto.
std::string interfaceReturnLine(const std::string& chain, const std::string& interfacePattern) {
    return line({APPEND, chain, OUT_INTERFACE, interfacePattern, JUMP, RETURN});
}

// Tests the uid alone, so the verdict falls on whatever packet reached the chain; any limit to an
// interface or address has to come from the rule that leads here.
std::string ownerVerdictLine(const std::string& chain, const std::string& uids, const char* verdict) {
    return line({APPEND, chain, OWNER_MATCH, uids, JUMP, verdict});
}

std::string ownerGotoLine(const std::string& chain, const std::string& uids, const std::string& subChain) {
    return line({APPEND, chain, OWNER_MATCH, uids, GOTO, subChain});
}

// Matches without a condition, and a goto does not come back, so rules placed after it in the same
// chain are not reached.
std::string gotoLine(const std::string& chain, const std::string& subChain) {
    return line({APPEND, chain, GOTO, subChain});
}

// Works on the text alone, without readRule, and so also on lines with options the tables do not
// know. Empty when the line has no owner match on a uid.
std::string ownerMatchUids(const std::string& rule) {
    // The option's word as the line spaces it, and the word after it.
    const char* option = OWNER_MATCH.back();
    const size_t length = std::strlen(option);
    for (size_t at = rule.find(option); at != std::string::npos; at = rule.find(option, at + 1)) {
        const size_t from = at + length + 1;
        // The option must be a whole word with a space on both sides, else the search goes on one
        // byte further. In "-A OUTPUT -m owner --uid-owner 10005-10007 -j DROP" it is found at 19,
        // the value starts at 19 + 11 + 1 = 31, and the next space at 42 ends "10005-10007".
        if (at == 0 || rule[at - 1] != ' ' || from > rule.size() || rule[from - 1] != ' ') continue;
        const size_t end = rule.find(' ', from);
        return rule.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    return "";
}

SavedRule readSavedRule(const std::string& line) {
    SavedRule rule;
    // When this is false the other fields may be half filled, so a caller has to look at
    // understood before it relies on them.
    rule.understood = readRule(line, &rule);
    return rule;
}

// The result points into the rule passed in, so do not keep it from a call on a temporary.
const RuleOption* outInterfaceTest(const SavedRule& rule) { return findTest(rule, "", OUT_INTERFACE); }

const RuleOption* uidOwnerTest(const SavedRule& rule) { return findTest(rule, OWNER_MODULE, UID_OWNER); }

// False has two meanings: a listed target that does not hand the packet on, RETURN included, or a
// name that is not listed, such as a chain's. A caller that must tell them apart needs to know the
// chains itself.
bool targetGoesOn(const std::string& target) {
    const TargetForm* form = findTarget(target);
    return form != nullptr && form->goesOn;
}

}  // namespace zuv
