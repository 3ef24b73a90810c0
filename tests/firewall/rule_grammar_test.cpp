/*
 * Pins the exact text of the firewall rule grammar, with no firewall tool run. The first half
 * builds rules, as argument words or as single lines, and compares them with literal expectations.
 * The second half goes the other way: names, rule lines and saved rules are read, and the
 * extracted parts or the refusal are checked. Most tests walk a table of cases and attach the
 * offending input to a failure, so one bad row does not hide the rest.
 */
#include "firewall/rule_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zuv::HookEdit;

// The same edit must come out alike in both forms: the words for an argument list and the line
// joined by single spaces. Only the first word differs between the edits.
TEST(Hook, EachEditAsArgumentsAndAsALine) {
    struct Case {
        HookEdit edit;
        zuv::HookArgs args;
        const char* line;
    };
    const std::vector<Case> cases = {
        {HookEdit::Append, {"-A", "OUTPUT", "-j", "blacklist-data"}, "-A OUTPUT -j blacklist-data"},
        {HookEdit::Delete, {"-D", "OUTPUT", "-j", "blacklist-data"}, "-D OUTPUT -j blacklist-data"},
        {HookEdit::Insert, {"-I", "OUTPUT", "-j", "blacklist-data"}, "-I OUTPUT -j blacklist-data"},
    };
    for (const Case& c : cases) {
        const zuv::HookArgs args = zuv::hookArgs(c.edit, "blacklist-data");
        // Copying both sides into string vectors compares the words by content and makes a
        // mismatch readable in the failure message.
        EXPECT_EQ(std::vector<std::string>(args.begin(), args.end()),
                  std::vector<std::string>(c.args.begin(), c.args.end()))
            << c.line;
        EXPECT_EQ(zuv::hookLine(c.edit, "blacklist-data"), c.line);
    }
    // The position stands between the hook chain and -j. The Insert edit above carries no number,
    // which the tool takes as the head of the chain.
    EXPECT_EQ(zuv::hookLineAt(3, "blacklist-mms"), "-I OUTPUT 3 -j blacklist-mms");
}

std::vector<std::string> strings(const zuv::RuleArgs& args) { return {args.begin(), args.end()}; }

TEST(PerUidRule, ArgumentsInTheToolsOrderLinesInTheSaveToolsOrder) {
    EXPECT_EQ(strings(zuv::mmsRule("10001", "10.0.0.200")),
              (std::vector<std::string>{"-A", "blacklist-mms", "-m", "owner", "--uid-owner", "10001", "-d",
                                        "10.0.0.200", "-j", "DROP"}));
    EXPECT_EQ(strings(zuv::dataRule("10001", "rmnet+")),
              (std::vector<std::string>{"-A", "blacklist-data", "-m", "owner", "--uid-owner", "10001", "-o", "rmnet+",
                                        "-j", "REJECT"}));
    // A uid is never split, whatever it holds.
    EXPECT_EQ(zuv::dataRule("10001 -j ACCEPT", "usb+")[5], std::string("10001 -j ACCEPT"));

    EXPECT_EQ(zuv::mmsRuleLine("10001", "10.0.0.172"),
              "-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10001 -j DROP");
    EXPECT_EQ(zuv::dataRuleLine("10001", "ccmni+"),
              "-A blacklist-data -o ccmni+ -m owner --uid-owner 10001 -j REJECT");
}

// Read together, the data lines show how a uid travels. On pdp+, uid 10002 matches the entry range
// 10001-10009 and goes to blacklist-data-1, whose range 10001-10003 sends it on to
// blacklist-data-2. Uid 10004 misses that range and falls to the plain goto to blacklist-data-5.
TEST(TreeLine, EachShape) {
    struct Case {
        std::string made;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {zuv::mmsEntryLine("10001-10009", "10.0.0.200", "blacklist-mms-1"),
         "-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10001-10009 -g blacklist-mms-1"},
        {zuv::dataEntryLine("10001-10009", "pdp+", "blacklist-data-1"),
         "-A blacklist-data -o pdp+ -m owner --uid-owner 10001-10009 -g blacklist-data-1"},
        {zuv::ownerVerdictLine("blacklist-data-7", "10004", "REJECT"),
         "-A blacklist-data-7 -m owner --uid-owner 10004 -j REJECT"},
        {zuv::ownerGotoLine("blacklist-data-1", "10001-10003", "blacklist-data-2"),
         "-A blacklist-data-1 -m owner --uid-owner 10001-10003 -g blacklist-data-2"},
        {zuv::gotoLine("blacklist-data-1", "blacklist-data-5"), "-A blacklist-data-1 -g blacklist-data-5"},
        // An empty word keeps its place between single spaces.
        {zuv::ownerVerdictLine("blacklist-data-1", "", "REJECT"), "-A blacklist-data-1 -m owner --uid-owner  -j REJECT"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST(SubChainName, ChainDashNumber) {
    EXPECT_EQ(zuv::subChainName("blacklist-data", 1), "blacklist-data-1");
    EXPECT_EQ(zuv::subChainName("blacklist-mms", 12345), "blacklist-mms-12345");
}

// The suffix must be one dash followed by digits alone, at least one of them. So "blacklist-data-"
// fails for want of a digit, "blacklist-data1" for want of the dash, and "blacklist-data--1"
// because its second dash is not a digit.
TEST(IsChainOrSubChain, TakesTheChainAndNumberedSubChainsOnly) {
    struct Case {
        const char* name;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"blacklist-data", true},     {"blacklist-data-1", true},   {"blacklist-data-12345", true},
        {"blacklist-data-", false},   {"blacklist-data-1a", false}, {"blacklist-data-x", false},
        {"blacklist-data1", false},   {"blacklist-dat", false},     {"blacklist-mms-1", false},
        {"xblacklist-data-1", false}, {"blacklist-data--1", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zuv::isChainOrSubChain(c.name, "blacklist-data"), c.expected) << c.name;
    }
    EXPECT_TRUE(zuv::isChainOrSubChain("blacklist-mms-3", "blacklist-mms"));
}

TEST(OwnerMatchUids, TheWordAfterTheOptionAsTheLineSpacesIt) {
    struct Case {
        const char* rule;
        const char* uids;
    };
    // An empty result covers both a rule without the option and an option without a value, so a
    // caller cannot tell them apart. The last row is empty because the option opens the line with
    // no space before it.
    const std::vector<Case> cases = {
        {"-A blacklist-data-2 -m owner --uid-owner 10001-10003 -j REJECT", "10001-10003"},
        {"-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable",
         "10001"},
        {"-A blacklist-data-1 -m owner --uid-owner 10005", "10005"},
        {"-A blacklist-data-1 -m owner --uid-owner ", ""},
        {"-A blacklist-data-1 -m owner --uid-owner", ""},
        {"-A blacklist-data-1 -g blacklist-data-2", ""},
        // Only the option as a word of its own counts, and the first one.
        {"-A x -m comment --comment x--uid-owner 1 -m owner --uid-owner 2 --uid-owner 3 -j DROP", "2"},
        {"--uid-owner 4 -j DROP", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(zuv::ownerMatchUids(c.rule), c.uids) << c.rule;
}

}  // namespace

namespace {

// A saved rule's options, written out: "! -o rmnet+" as "!-o[rmnet+]",
// a module's as "owner:--uid-owner[10001]", each value in brackets.
std::string spelled(const std::vector<zuv::RuleOption>& options) {
    // The negation mark goes before the module, as in "!owner:--uid-owner[0-9999]". An empty value
    // still prints as "[]", which keeps it distinct from an option that takes no value, such as
    // --log-uid.
    std::string text;
    for (const zuv::RuleOption& option : options) {
        if (!text.empty()) text += ' ';
        if (option.negated) text += '!';
        if (!option.module.empty()) text += option.module + ':';
        text += option.name;
        for (const std::string& value : option.values) text += "[" + value + "]";
    }
    return text;
}

TEST(SavedRule, EachOptionWithItsWordsAndEachStringAsTheToolQuotesIt) {
    struct Case {
        const char* line;
        const char* tests;
        const char* target;
        const char* targetOptions;
    };
    // Quotes and backslashes count only where a word starts with a quote: the interface names
    // \"\"+ and a\\b stay as they are, while the quoted comment loses its outer quotes and
    // escapes. Long spellings come back short, --out-interface as -o. A -j inside a quoted prefix
    // remains part of the value and sets no target.
    const std::vector<Case> cases = {
        {"-A OUTPUT -m comment --comment -o -j ACCEPT", "comment:--comment[-o]", "ACCEPT", ""},
        {"-A OUTPUT ! -o \"\"+ -j ACCEPT", "!-o[\"\"+]", "ACCEPT", ""},
        {"-A OUTPUT -o a\\b -m comment --comment \"a \\\"b\\\" \\\\ \\'c\" -j DROP",
         "-o[a\\b] comment:--comment[a \"b\" \\ 'c]", "DROP", ""},
        {"-A fw -p tcp -m tcp --tcp-flags SYN,ACK SYN -m owner ! --uid-owner 0-9999 -j REJECT --reject-with "
         "tcp-reset",
         "-p[tcp] tcp:--tcp-flags[SYN,ACK][SYN] !owner:--uid-owner[0-9999]", "REJECT", "--reject-with[tcp-reset]"},
        {"-A OUTPUT --out-interface rmnet0 --match comment --comment \"\" -g chain", "-o[rmnet0] comment:--comment[]",
         "chain", ""},
        {"-A OUTPUT -j LOG --log-prefix \"out -j ACCEPT \" --log-uid", "", "LOG", "--log-prefix[out -j ACCEPT ] --log-uid"},
    };
    for (const Case& c : cases) {
        const zuv::SavedRule rule = zuv::readSavedRule(c.line);
        EXPECT_TRUE(rule.understood) << c.line;
        EXPECT_EQ(spelled(rule.tests), c.tests) << c.line;
        EXPECT_EQ(rule.target, c.target) << c.line;
        EXPECT_EQ(spelled(rule.targetOptions), c.targetOptions) << c.line;
    }
    // The table compares neither the chain nor the goto flag, so both are checked here. A goto
    // stores its chain in target just as a jump does, and isGoto marks the difference.
    EXPECT_EQ(zuv::readSavedRule("-A OUTPUT -o rmnet+ -j ACCEPT").chain, "OUTPUT");
    EXPECT_TRUE(zuv::readSavedRule("-A OUTPUT -g chain").isGoto);
}

TEST(SavedRule, AnythingItDoesNotKnowIsNotUnderstood) {
    // Each line is refused through the understood flag alone, and nothing is asserted about the
    // other fields. An option is judged by the modules the rule has loaded: --uid-owner is
    // accepted after -m owner but refused after -m comment.
    for (const char* line : {
             "-A OUTPUT -m foo --bar 1 -j DROP",                    // an option it does not know
             "-A OUTPUT -m comment --uid-owner 0 -j DROP",          // another module's option
             "-A OUTPUT -m comment --comment",                      // a value missing
             "-A OUTPUT -m comment --comment \"open -j DROP",       // a quote left open
             "-A OUTPUT -m comment --comment \"a\"b -j DROP",       // a quote closed inside a word
             "-A OUTPUT -m comment --comment \"a\\",                 // a backslash at the end
             "-A OUTPUT -o lo lo -j DROP",                          // a word where none is due
             "-A OUTPUT -o lo -o rmnet0 -j DROP",                   // a built-in test twice
             "-A OUTPUT -j DROP -j ACCEPT",                         // two targets
             "-A OUTPUT -j chain --reject-with tcp-reset",          // a chain's option
             "-A OUTPUT -g DROP --reject-with tcp-reset",           // a goto's option
             "-A OUTPUT ! -j DROP",                                 // a negated target
             "-A OUTPUT -j LOG ! --log-uid",                        // a negated target option
             "-A OUTPUT  -j DROP",                                  // an empty word
             "-A OUTPUT -j DROP ",                                  // a space at the end
             "-A OUTPUT !",                                         // a negation of nothing
             "-I OUTPUT -j DROP",                                   // not a saved rule
             "-A",
         }) {
        EXPECT_FALSE(zuv::readSavedRule(line).understood) << line;
    }
}

}  // namespace
