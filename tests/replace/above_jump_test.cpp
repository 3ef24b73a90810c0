// The analysis of the rules above the blacklist's jump: rule text in,
// harmless or may accept out. Listed: 10001 and 10003-10005; the mobile
// interfaces: the eight patterns.
#include "replace/above_jump.h"
#include "replace/saved_blacklist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// A trailing "+" is the iptables wildcard: "rmnet+" stands for every interface name that begins
// with rmnet. An overlap in either direction therefore counts. "-o ccmni1" falls under "ccmni+",
// and "-o rm+" is wider than "rmnet+" but still takes in rmnet0, so both cases expect rule 1,
// while "-o wlan+" shares no name with the eight and expects 0.
const Lines kPatterns = {"rmnet+", "pdp+", "ppp+", "uwbr+", "wimax+", "vsnet+", "ccmni+", "usb+"};
// Ranges include both ends, and the gap at 10002 is used by the cases. An ACCEPT for 10002 alone
// is harmless, one for 10002-10003 is not because it reaches 10003, and one for "! 10000-10010" is
// harmless again because the excluded range holds the whole list. Changing these uids changes the
// expected results in the tables below.
const std::vector<zuv::UidRange> kListed = {{10001, 10001}, {10003, 10005}};

// One row describes a firewall and the answer expected for it. Rows are filled by position, so the
// order of the fields matters, and the policy stands last so that rows which keep ACCEPT can leave
// it out.
struct AboveCase {
    const char* name;
    // Full rules that begin with "-A OUTPUT", since saveText copies them unchanged. Their order
    // gives the positions the analysis reports, starting at 1.
    Lines above;        // OUTPUT's rules before the jump, as saved
    // Bare names; saveText adds the colon and the counters. A chain used by -j or -g in a row has
    // to be named here, even when it has no rules, because that is how a jump into a chain differs
    // from an unknown target such as NFQUEUE.
    Lines chains;       // other chains, declared
    // Rules of several chains may stand in one list, as each names its own chain after -A. Order
    // counts within a chain: "-A a -j RETURN" before "-A a -j ACCEPT" is what makes that accept
    // unreachable.
    Lines chainRules;   // their rules
    // An accept deep inside other chains is charged to the OUTPUT rule that leads there. In
    // NetdsChainWithAnAcceptAdded the ACCEPT sits in bw_happy_box, yet the answer is 4, the jump
    // to bw_OUTPUT.
    size_t mayAccept;   // 1-based rule of `above` that may accept; 0: all harmless
    // OUTPUT's policy decides about packets that leave OUTPUT early, by a RETURN or at the end of
    // a chain entered with -g. With ACCEPT they go out without meeting the blacklist, so such a
    // rule is reported; with DROP the same rule expects 0.
    const char* policy = "ACCEPT";
};
// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// AboveCase. The instantiations pass no name generator, which leaves the tests numbered, and this
// printed name is what tells a failing row.
void PrintTo(const AboveCase& c, std::ostream* out) { *out << c.name; }

// Builds the filter table in the form iptables-save prints: chain declarations first, then
// OUTPUT's rules with the jump among them, then the rules of the other chains, closed by COMMIT.
std::string saveText(const AboveCase& c) {
    // blacklist-data is declared here for every row, so rows name only their additional chains.
    // The bracketed pair holds the packet and byte counters.
    std::string text = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT " + std::string(c.policy) +
                       " [0:0]\n:blacklist-data - [0:0]\n";
    // A chain made by a user has no policy, which the save format shows as "-".
    for (const std::string& chain : c.chains) text += ":" + chain + " - [0:0]\n";
    for (const std::string& rule : c.above) text += rule + "\n";
    // The ACCEPT behind the jump is a trap for an analysis that reads too far: NothingAbove has no
    // rule before the jump and must still give 0.
    text += "-A OUTPUT -j blacklist-data\n-A OUTPUT -j ACCEPT\n";
    for (const std::string& rule : c.chainRules) text += rule + "\n";
    // This range also holds 10002, which is not in kListed. AcceptOfAnotherUid expects 0 for that
    // uid, so the list has to come from the argument and not from the chain's own rules.
    text += "-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10005 -j REJECT\nCOMMIT\n";
    return text;
}

// The fixture holds no state; the same test body runs for the rows of the three instantiations
// below.
class AboveJump : public ::testing::TestWithParam<AboveCase> {};

TEST_P(AboveJump, NamesTheFirstRuleThatMayAccept) {
    const AboveCase& c = GetParam();
    const zuv::SavedBlacklist saved = zuv::readSavedBlacklist(saveText(c), "blacklist-data");
    // Checks the reading before the analysis is judged: exactly one jump, right behind the row's
    // rules, so netd's four jumps give {5}. If the reader lost or added a rule, the expected
    // positions would count something else, hence the ASSERT.
    ASSERT_EQ(saved.jumpPositions, std::vector<int>{static_cast<int>(c.above.size() + 1)});
    const zuv::RuleAbove found = zuv::firstRuleAboveJumpThatMayAccept(saved, kListed, kPatterns);
    EXPECT_EQ(found.position, c.mayAccept);
    // With 0 there is no rule to compare, and mayAccept - 1 would wrap around to a huge index.
    if (c.mayAccept != 0) {
        // The reported text must be the saved rule character for character, quotes and backslashes
        // included. Position 6 is element 5.
        EXPECT_EQ(found.text, c.above[c.mayAccept - 1]);
    }
}

// netd's OUTPUT chains of API 24, as it lays them.
const Lines kNetdJumps = {"-A OUTPUT -j oem_out", "-A OUTPUT -j fw_OUTPUT", "-A OUTPUT -j st_OUTPUT",
                          "-A OUTPUT -j bw_OUTPUT"};
// oem_out has no rules, so a jump into it simply comes back. No jump here leads to st_penalty_log,
// st_penalty_reject or bw_costly_shared; they are declared and filled but not reached from OUTPUT.
const Lines kNetdChains = {"oem_out",          "fw_OUTPUT",          "fw_dozable",        "fw_standby",
                           "fw_powersave",     "st_OUTPUT",          "st_clear_caught",   "st_clear_detect",
                           "st_penalty_log",   "st_penalty_reject",  "bw_OUTPUT",         "bw_global_alert",
                           "bw_costly_rmnet0", "bw_costly_shared",   "bw_penalty_box",    "bw_happy_box",
                           "bw_data_saver"};
// No rule here accepts or uses -g, so a RETURN only leads back towards OUTPUT's next rule. The
// options of u32, quota2 and CONNMARK must be understood, or a harmless chain would be reported.
// fw_powersave ends by dropping all listed uids, yet NetdsChainsThenAnAccept expects 6: a drop
// inside a jumped-to chain is not taken as the end of the walk through OUTPUT, unlike a plain DROP
// in OUTPUT itself.
const Lines kNetdRules = {
    "-A fw_OUTPUT -j fw_dozable",
    "-A fw_OUTPUT -j fw_standby",
    "-A fw_OUTPUT -j fw_powersave",
    "-A fw_dozable -o lo -j RETURN",
    "-A fw_dozable -m owner --uid-owner 0-9999 -j RETURN",
    "-A fw_dozable -m owner --uid-owner 10001 -j RETURN",
    "-A fw_dozable -j DROP",
    "-A fw_standby -m owner --uid-owner 10003 -j DROP",
    "-A fw_standby -j RETURN",
    "-A fw_powersave -m owner --uid-owner 0-9999 -j RETURN",
    "-A fw_powersave -j DROP",
    "-A st_OUTPUT -m owner --uid-owner 10004 -j st_clear_caught",
    "-A st_clear_caught -j st_clear_detect",
    "-A st_clear_detect -m connmark --mark 0x2000000/0x2000000 -j REJECT --reject-with icmp-port-unreachable",
    "-A st_clear_detect -m connmark --mark 0x1000000/0x1000000 -j RETURN",
    "-A st_clear_detect -p tcp -m u32 --u32 \"0x0>>0x16&0x3c@0xc>>0x1a&0x3c@0x0&0xffff0000=0x16030000\" -j "
    "CONNMARK --or-mark 0x1000000",
    "-A st_clear_detect -j CONNMARK --or-mark 0x2000000",
    "-A st_penalty_log -j CONNMARK --or-mark 0x1000000",
    "-A st_penalty_log -j NFLOG --nflog-group 0",
    "-A st_penalty_reject -j CONNMARK --or-mark 0x1000000",
    "-A st_penalty_reject -j NFLOG --nflog-group 0",
    "-A st_penalty_reject -j REJECT --reject-with icmp-port-unreachable",
    "-A bw_OUTPUT -j bw_global_alert",
    "-A bw_OUTPUT -m owner --socket-exists",
    "-A bw_OUTPUT -o rmnet0 -j bw_costly_rmnet0",
    "-A bw_global_alert -m quota2 ! --quota 2097152 --name globalAlert",
    "-A bw_costly_rmnet0 -j bw_penalty_box",
    "-A bw_costly_rmnet0 -m quota2 ! --quota 9223372036854775807 --name rmnet0 -j REJECT --reject-with "
    "icmp-port-unreachable",
    "-A bw_costly_shared -j bw_penalty_box",
    "-A bw_penalty_box -m owner --uid-owner 10005 -j REJECT --reject-with icmp-port-unreachable",
    "-A bw_penalty_box -j bw_happy_box",
    "-A bw_happy_box -m owner --uid-owner 10001 -j RETURN",
    "-A bw_happy_box -j bw_data_saver",
    "-A bw_data_saver -j RETURN"};

// Takes the first list by value, so the shared netd constants stay unchanged. The additions come
// last, which matters for the ACCEPT added to bw_happy_box: uid 10003 passes the RETURN for 10001,
// comes back from bw_data_saver and then meets it.
Lines with(Lines lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// The chain cases turn on -j against -g. A chain entered with -j comes back to the next rule when
// it ends or returns; one entered with -g goes back to where its caller would have, which from
// OUTPUT means the policy. So "-g empty" expects 1 and "-j empty" 0. If OUTPUT jumps to a and a
// goes to b, the end of b leads back to OUTPUT: 0. If OUTPUT goes to a and a jumps to b, b's
// RETURN leads back to a, whose DROP ends it: 0. A loop has no answer and counts as may accept.
INSTANTIATE_TEST_SUITE_P(
    Table, AboveJump,
    ::testing::Values(
        AboveCase{"NothingAbove", {}, {}, {}, 0},
        AboveCase{"Accept", {"-A OUTPUT -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AcceptOnAMobileWildcard", {"-A OUTPUT -o rmnet+ -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AcceptOnOneMobileInterface", {"-A OUTPUT -o ccmni1 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AcceptOfAListedUid", {"-A OUTPUT -m owner --uid-owner 10001 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AcceptOfARangeThatHoldsAListedUid", {"-A OUTPUT -m owner --uid-owner 10002-10003 -j ACCEPT"}, {}, {},
                  1},
        AboveCase{"Return", {"-A OUTPUT -j RETURN"}, {}, {}, 1},
        AboveCase{"GotoIntoAnEmptyChain", {"-A OUTPUT -g empty"}, {"empty"}, {}, 1},
        AboveCase{"GotoIntoAChainThatReturns", {"-A OUTPUT -g returns"}, {"returns"},
                  {"-A returns -m owner --uid-owner 0-9999 -j DROP", "-A returns -j RETURN"}, 1},
        AboveCase{"JumpIntoAChainThatAccepts", {"-A OUTPUT -j allow"}, {"allow"}, {"-A allow -j ACCEPT"}, 1},
        AboveCase{"JumpIntoAChainWhoseChildAccepts", {"-A OUTPUT -j a"}, {"a", "b"},
                  {"-A a -j b", "-A b -o rmnet0 -j ACCEPT"}, 1},
        AboveCase{"JumpIntoAChainThatGoesToOneThatAccepts", {"-A OUTPUT -j a"}, {"a", "b"},
                  {"-A a -g b", "-A b -j ACCEPT"}, 1},
        AboveCase{"GotoIntoAChainThatJumpsIntoOneThatReturns", {"-A OUTPUT -g a"}, {"a", "b"},
                  {"-A a -j b", "-A a -j DROP", "-A b -j RETURN"}, 0},
        AboveCase{"NegatedLoopback", {"-A OUTPUT ! -o lo -j ACCEPT"}, {}, {}, 1},
        AboveCase{"NegatedMobileWildcardLeavesTheOthers", {"-A OUTPUT ! -o rmnet+ -j ACCEPT"}, {}, {}, 1},
        AboveCase{"NegatedListedUid", {"-A OUTPUT -m owner ! --uid-owner 10001 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"WildcardThatCoversAMobileName", {"-A OUTPUT -o rm+ -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AnyInterface", {"-A OUTPUT -o + -j ACCEPT"}, {}, {}, 1},
        AboveCase{"UnknownTarget", {"-A OUTPUT -j NFQUEUE --queue-num 0"}, {}, {}, 1},
        AboveCase{"CloneToAnotherGateway", {"-A OUTPUT -j TEE --gateway 192.0.2.1"}, {}, {}, 1},
        AboveCase{"OpenQuote", {"-A OUTPUT -m comment --comment \"open -j DROP"}, {}, {}, 1},
        AboveCase{"JumpIntoALoop", {"-A OUTPUT -j a"}, {"a", "b"}, {"-A a -j b", "-A b -j a"}, 1},
        AboveCase{"ReturnWithADropPolicy", {"-A OUTPUT -j RETURN"}, {}, {}, 0, "DROP"},
        AboveCase{"GotoIntoAnEmptyChainWithADropPolicy", {"-A OUTPUT -g empty"}, {"empty"}, {}, 0, "DROP"},
        AboveCase{"AnAcceptBehindADropOfEveryPacket", {"-A OUTPUT -j DROP", "-A OUTPUT -j ACCEPT"}, {}, {}, 0},
        AboveCase{"AnAcceptBehindADropOfSomePackets", {"-A OUTPUT -p udp -j DROP", "-A OUTPUT -j ACCEPT"}, {}, {}, 2},
        AboveCase{"GotoIntoAChainWhoseEndFollowsADropOfSome", {"-A OUTPUT -g a"}, {"a"}, {"-A a -p udp -j DROP"}, 1},
        // Harmless: the verdict cannot accept.
        AboveCase{"Drop", {"-A OUTPUT -j DROP"}, {}, {}, 0},
        AboveCase{"Reject", {"-A OUTPUT -p tcp -j REJECT --reject-with tcp-reset"}, {}, {}, 0},
        AboveCase{"LogMarkAndACounter",
                  {"-A OUTPUT -j LOG --log-prefix \"out -j ACCEPT \"", "-A OUTPUT -j MARK --set-xmark 0x1/0xffffffff",
                   "-A OUTPUT -m owner --socket-exists"},
                  {},
                  {},
                  0},
        AboveCase{"JumpIntoAnEmptyChain", {"-A OUTPUT -j empty"}, {"empty"}, {}, 0},
        AboveCase{"JumpIntoAChainThatReturnsBeforeItsAccept", {"-A OUTPUT -j a"}, {"a"}, {"-A a -j RETURN", "-A a -j ACCEPT"},
                  0},
        AboveCase{"JumpIntoAChainThatGoesToOneThatEnds", {"-A OUTPUT -j a"}, {"a", "b"}, {"-A a -g b"}, 0},
        // Harmless: the matches exclude every mobile interface.
        AboveCase{"Loopback", {"-A OUTPUT -o lo -j ACCEPT"}, {}, {}, 0},
        AboveCase{"WifiAndItsWildcard", {"-A OUTPUT -o wlan0 -j ACCEPT", "-A OUTPUT -o wlan+ -j ACCEPT"}, {}, {}, 0},
        AboveCase{"ANameAPatternStemOnlyBegins", {"-A OUTPUT -o rmne -j ACCEPT", "-A OUTPUT -o us+ -j DROP"}, {}, {},
                  0},
        AboveCase{"JumpIntoAChainThatAcceptsOnlyLoopback", {"-A OUTPUT -j a"}, {"a"},
                  {"-A a -o lo -j ACCEPT", "-A a -o rmnet+ -j ACCEPT"}, 1},
        AboveCase{"JumpIntoAChainThatAcceptsOnlyWifi", {"-A OUTPUT -o wlan0 -j a"}, {"a"}, {"-A a -j ACCEPT"}, 0},
        // Harmless: the matches exclude every listed uid.
        AboveCase{"AcceptOfAnotherUid", {"-A OUTPUT -m owner --uid-owner 10002 -j ACCEPT"}, {}, {}, 0},
        AboveCase{"AcceptOfRangesAroundTheList",
                  {"-A OUTPUT -m owner --uid-owner 0-10000 -j ACCEPT", "-A OUTPUT -m owner --uid-owner 10006-99999 -j ACCEPT"},
                  {},
                  {},
                  0},
        AboveCase{"AcceptOfAllButARangeHoldingTheList",
                  {"-A OUTPUT -m owner ! --uid-owner 10000-10010 -j ACCEPT", "-A OUTPUT -o lo -m owner --uid-owner 10001 -j ACCEPT"},
                  {},
                  {},
                  0},
        // netd's chains, and a firewall app's rule below them.
        AboveCase{"NetdsChains", kNetdJumps, kNetdChains, kNetdRules, 0},
        AboveCase{"NetdsChainsThenAnAccept", with(kNetdJumps, {"-A OUTPUT -o lo -j ACCEPT", "-A OUTPUT -j ACCEPT"}),
                  kNetdChains, kNetdRules, 6},
        AboveCase{"NetdsChainWithAnAcceptAdded", kNetdJumps, kNetdChains,
                  with(kNetdRules, {"-A bw_happy_box -m owner --uid-owner 10003 -j ACCEPT"}), 4}));

// Foreign rules as a hostile review wrote them and the tools save them
// (Debian's 1.8.9, legacy and nft alike): a comment prints unquoted when it
// holds only letters, digits, "-" and "_", so its text may be an option's
// word; an interface prints as it is, quotes included. The value of an
// option is never one of the rule's own options.
INSTANTIATE_TEST_SUITE_P(
    ForeignShapes, AboveJump,
    ::testing::Values(
        // A comment or a name that a reader of words takes for an option.
        AboveCase{"CommentTheOutInterfaceWord", {"-A OUTPUT -m comment --comment -o -j ACCEPT"}, {}, {}, 1},
        AboveCase{"CommentTheLongOutInterfaceWord", {"-A OUTPUT -m comment --comment --out-interface -j ACCEPT"}, {},
                  {}, 1},
        AboveCase{"CommentTheMatchWord", {"-A OUTPUT -m comment --comment -m -j ACCEPT"}, {}, {}, 1},
        AboveCase{"CommentTheLongMatchWord", {"-A OUTPUT -m comment --comment --match -j ACCEPT"}, {}, {}, 1},
        AboveCase{"CommentTheOutInterfaceWordBeforeAnOwnerMatch",
                  {"-A OUTPUT -m comment --comment -o -m owner --uid-owner 10001 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"CommentTheOutInterfaceWordInAChainJumpedTo", {"-A OUTPUT -j foreign"}, {"foreign"},
                  {"-A foreign -m comment --comment -o -j ACCEPT"}, 1},
        AboveCase{"CommentTheLongMatchWordInAChainJumpedTo", {"-A OUTPUT -j foreign"}, {"foreign"},
                  {"-A foreign -m comment --comment --match -j ACCEPT"}, 1},
        AboveCase{"NotAnInterfaceOfTwoQuotes", {"-A OUTPUT ! -o \"\"+ -j ACCEPT"}, {}, {}, 1},
        AboveCase{"NotAnInterfaceInQuotes", {"-A OUTPUT ! -o \"+\" -j ACCEPT"}, {}, {}, 1},
        // Read right by words too, and so still.
        AboveCase{"AMarkMatch", {"-A OUTPUT -m mark --mark 0x1 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AConnectionState", {"-A OUTPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AllButRoot", {"-A OUTPUT -m owner ! --uid-owner 0 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AllButWifi", {"-A OUTPUT ! -o wlan+ -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AQueueWithBypass", {"-A OUTPUT -j NFQUEUE --queue-num 0 --queue-bypass"}, {}, {}, 1},
        AboveCase{"AReturnInOutput", {"-A OUTPUT -j RETURN"}, {}, {}, 1},
        AboveCase{"GotoIntoAChainThatEnds", {"-A OUTPUT -g ends"}, {"ends"}, {"-A ends -p udp -j DROP"}, 1},
        AboveCase{"JumpIntoAChainThatAcceptsAll", {"-A OUTPUT -j allow"}, {"allow"}, {"-A allow -j ACCEPT"}, 1},
        AboveCase{"MarkThenAMarkMatch",
                  {"-A OUTPUT -j MARK --set-xmark 0x1/0xffffffff", "-A OUTPUT -m mark --mark 0x1 -j ACCEPT"}, {}, {},
                  2},
        AboveCase{"AQuotedCommentOfOptionWords", {"-A OUTPUT -m comment --comment \"-o lo -j DROP\" -j ACCEPT"}, {}, {},
                  1},
        AboveCase{"WifiWildcard", {"-A OUTPUT -o wlan+ -j ACCEPT"}, {}, {}, 0},
        AboveCase{"LoopbackWithAQuotedComment",
                  {"-A OUTPUT -o lo -m comment --comment \"allow \\\"all\\\" -j ACCEPT\" -j ACCEPT"}, {}, {}, 0},
        AboveCase{"TheSystemsUids", {"-A OUTPUT -m owner --uid-owner 0-9999 -j ACCEPT"}, {}, {}, 0},
        AboveCase{"AnUnlistedUidWithACommentOfTheOwnerWord",
                  {"-A OUTPUT -m owner --uid-owner 10002 -m comment --comment --uid-owner -j ACCEPT"}, {}, {}, 0},
        AboveCase{"JumpIntoAChainThatOnlyReturns", {"-A OUTPUT -j returns"}, {"returns"}, {"-A returns -j RETURN"}, 0},
        AboveCase{"LoopbackThenACommentOfTheOutInterfaceWord",
                  {"-A OUTPUT -m comment --comment -o -o lo -j ACCEPT"}, {}, {}, 0}));

// Anything the reader does not know of the tool's language may accept,
// whatever its target: an option, a module's option after another module,
// a target's option on a chain, a word left over, a quote left open, a
// backslash at the end of a string, a second test of one kind.
INSTANTIATE_TEST_SUITE_P(
    NotUnderstood, AboveJump,
    ::testing::Values(
        AboveCase{"AnUnknownOption", {"-A OUTPUT -o lo -m foo --bar 1 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AnOptionOfAnotherModule", {"-A OUTPUT -o lo -m comment --uid-owner 0 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AnOptionOfAChain", {"-A OUTPUT -o lo -j returns --reject-with tcp-reset"}, {"returns"},
                  {"-A returns -j RETURN"}, 1},
        AboveCase{"AWordLeftOver", {"-A OUTPUT -o lo lo -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AnInterfaceWithASpace", {"-A OUTPUT -o wlan 0 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"AnOpenQuote", {"-A OUTPUT -o lo -m comment --comment \"open -j DROP"}, {}, {}, 1},
        AboveCase{"AQuoteThatEndsInsideAWord", {"-A OUTPUT -o lo -m comment --comment \"a\"b -j ACCEPT"}, {}, {}, 1},
        AboveCase{"ABackslashAtTheEnd", {"-A OUTPUT -o lo -m comment --comment \"a\\"}, {}, {}, 1},
        AboveCase{"TwoOutInterfaces", {"-A OUTPUT -o lo -o rmnet0 -j ACCEPT"}, {}, {}, 1},
        AboveCase{"TwoTargets", {"-A OUTPUT -j DROP -j ACCEPT"}, {}, {}, 1},
        AboveCase{"ADoubleSpace", {"-A OUTPUT -o lo  -j ACCEPT"}, {}, {}, 1},
        AboveCase{"ANegatedTarget", {"-A OUTPUT ! -j DROP"}, {}, {}, 1}));

// Stands outside the tables because it varies the list of uids, which the rows share.
TEST(AboveJump, NoRuleOfAnEmptyListCanLetAListedUidOut) {
    const zuv::SavedBlacklist saved = zuv::readSavedBlacklist(
        "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n:blacklist-data - [0:0]\n"
        "-A OUTPUT -j ACCEPT\n-A OUTPUT -j blacklist-data\nCOMMIT\n",
        "blacklist-data");
    // An empty list must mean "no uid" and not "any uid": the rule accepts everything, but there
    // is nobody it could let past a block.
    EXPECT_FALSE(zuv::firstRuleAboveJumpThatMayAccept(saved, {}, kPatterns).found());
    // The same table with uids listed does report the rule, so the result above comes from the
    // empty list alone. This wording also ends up in the log of checkDataBlacklist after "IPv4
    // differs: ", where the traffic tests compare it exactly.
    EXPECT_EQ(zuv::firstRuleAboveJumpThatMayAccept(saved, kListed, kPatterns).describe(),
              "OUTPUT rule 1 \"-A OUTPUT -j ACCEPT\" may accept before the jump");
}

}  // namespace
