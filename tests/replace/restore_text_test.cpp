/*
 * Checks, as exact strings, the iptables-restore input that puts a uid blacklist in force and the
 * input that undoes it. Each case pairs a Layout, the chains to install, with a SavedBlacklist,
 * the chains, rules and OUTPUT jump positions found beforehand. Both tests hand that same pair to
 * replaceText and putBackText, so a case describes one round trip: the second text fits a table on
 * which the first has been committed. The constants are combined into cases from a fresh table to
 * repeated jumps and leftover chains. The tests compare text and load no rules.
 */
#include "replace/restore_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zuv::Layout;
using zuv::SavedBlacklist;

// A chain with no rules is still a layout: the expected text declares it and hooks it into OUTPUT,
// so an empty list leaves an empty chain in place rather than none.
const Layout EMPTY_DATA = {{{"blacklist-data", {}}}};

// Both destinations go to one shared leaf, so the verdict is written once. Because the jump is -g
// and not -j, a packet that falls off the end of the leaf returns to OUTPUT and does not try the
// second destination rule.
const Layout ONE_UID_MMS = {{
    {"blacklist-mms",
     {"-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1",
      "-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1"}},
    {"blacklist-mms-1", {"-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP"}},
}};

// Uids 10000-10005 and 10010 are rejected, 10006-10009 are not. Uid 10007 passes the span
// 10000-10010 in the top chain, misses the first rule of blacklist-data-1, is sent on to
// blacklist-data-3, matches nothing there and returns to OUTPUT. The rule without a uid match
// catches whatever is left, so it must come after the ranged one; placed first, it would keep
// 10000-10005 from reaching their leaf.
const Layout TWO_LEVELS_DATA = {{
    {"blacklist-data",
     {"-A blacklist-data -o rmnet+ -m owner --uid-owner 10000-10010 -g blacklist-data-1",
      "-A blacklist-data -o usb+ -m owner --uid-owner 10000-10010 -g blacklist-data-1"}},
    {"blacklist-data-1",
     {"-A blacklist-data-1 -m owner --uid-owner 10000-10005 -g blacklist-data-2",
      "-A blacklist-data-1 -g blacklist-data-3"}},
    {"blacklist-data-2", {"-A blacklist-data-2 -m owner --uid-owner 10000-10005 -j REJECT"}},
    {"blacklist-data-3", {"-A blacklist-data-3 -m owner --uid-owner 10010 -j REJECT"}},
}};

// The one-rule-per-uid chain of the first path, hooked twice.
const SavedBlacklist ONE_RULE_PER_UID_TWICE = {
    3,
    {1, 3},
    {"blacklist-data"},
    {"-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable",
     "-A blacklist-data -o pdp+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable"}};

// An earlier layout with more sub-chains than the new one.
const SavedBlacklist EARLIER_LAYOUT = {
    2,
    {2},
    {"blacklist-data", "blacklist-data-1", "blacklist-data-10", "blacklist-data-2", "blacklist-data-3"},
    {"-A blacklist-data -o rmnet+ -m owner --uid-owner 1-90 -g blacklist-data-1",
     "-A blacklist-data-1 -m owner --uid-owner 1-50 -g blacklist-data-2", "-A blacklist-data-1 -g blacklist-data-3",
     "-A blacklist-data-10 -m owner --uid-owner 90 -j REJECT --reject-with icmp-port-unreachable",
     "-A blacklist-data-2 -m owner --uid-owner 1-50 -j REJECT --reject-with icmp-port-unreachable",
     "-A blacklist-data-3 -g blacklist-data-10"}};

// Three jumps, the chain declared but empty.
const SavedBlacklist EMPTY_MMS_THRICE = {5, {1, 2, 5}, {"blacklist-mms"}, {}};

// Two jumps below a foreign rule.
const SavedBlacklist EMPTY_MMS_BELOW_A_RULE = {3, {2, 3}, {"blacklist-mms"}, {}};

// An earlier layout whose leaf a foreign chain still jumps to.
const SavedBlacklist EARLIER_LAYOUT_LEAF_IN_USE = {
    1,
    {1},
    {"blacklist-mms", "blacklist-mms-1", "blacklist-mms-2", "blacklist-mms-3"},
    {"-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 1-9 -g blacklist-mms-1",
     "-A blacklist-mms-1 -m owner --uid-owner 1-5 -g blacklist-mms-2", "-A blacklist-mms-1 -g blacklist-mms-3",
     "-A blacklist-mms-2 -m owner --uid-owner 1-5 -j DROP", "-A blacklist-mms-3 -m owner --uid-owner 9 -j DROP"},
    true,
    {"-A OUTPUT -j blacklist-mms"},
    {"blacklist-mms-3"}};

// One jump, below a foreign rule.
const SavedBlacklist ONE_JUMP_BELOW_AN_ACCEPT = {
    2, {2}, {"blacklist-mms"}, {}, true, {"-A OUTPUT -j ACCEPT", "-A OUTPUT -j blacklist-mms"}};

// One state of the table and one new layout, with both texts that follow from them. The members
// are filled by position in the cases, so a new member or a changed order means editing each case.
struct TextCase {
    // Not part of the gtest test name, which ends in the case's index because the suite is
    // instantiated without a name generator; it shows up in the printed parameter instead.
    const char* name;
    Layout layout;
    // An empty initializer stands for a table with no chain and no jump of ours. The first number
    // counts the rules in OUTPUT and the list after it holds the 1-based positions of our jumps
    // among them, so 5 with {1, 2, 5} leaves two foreign rules, at 3 and 4.
    SavedBlacklist before;
    // One -D per saved jump comes before the single -I. As -D removes the first match, inserting
    // first would make it take the new top jump and leave an old one lower down. Leftover chains
    // are declared too, which empties them when the table is not flushed, and the -X lines come
    // last because a chain that is still referenced or filled cannot be removed.
    std::string replace;
    // Starts from one jump at the top of OUTPUT. If position 1 was saved, that jump stays;
    // otherwise it is deleted first. The remaining positions are inserted in ascending order: for
    // {1, 2, 5} OUTPUT holds the jump and two foreign rules, -I 2 makes four rules, and -I 5 then
    // appends the third jump. Inserting at 5 first would fail, as three rules allow no position
    // beyond 4.
    std::string putBack;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// TextCase; without it a failing case would be shown as raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own: both tests read the case through GetParam(), and each case runs once
// per test.
class RestoreText : public ::testing::TestWithParam<TextCase> {};

// The match is exact, down to the order of the lines and the newline after COMMIT, so a harmless
// reordering in replaceText also fails here.
TEST_P(RestoreText, Replace) {
    EXPECT_EQ(zuv::replaceText(GetParam().layout, GetParam().before), GetParam().replace);
}

// The text is derived from the layout and the saved state, not from the output of replaceText. The
// layout is needed to know which chains are new: those absent from the saved chains are emptied
// and removed, while the others get their saved rules back.
TEST_P(RestoreText, PutBack) {
    EXPECT_EQ(zuv::putBackText(GetParam().layout, GetParam().before), GetParam().putBack);
}

// The raw strings begin right at *filter and their lines must stay at column 0, since indentation
// would become part of the expected text. Chains are declared in layout order, then leftovers in
// saved order: over the larger layout, blacklist-data-10 follows blacklist-data-3 and is the only
// one removed. A leftover that a foreign rule still names, such as blacklist-mms-3, is declared
// but gets no -X, because a refused removal would fail the whole commit; putting back then refills
// it.
INSTANTIATE_TEST_SUITE_P(Cases, RestoreText,
                         ::testing::Values(
                             TextCase{"EmptyOnFreshTable", EMPTY_DATA, {}, R"(*filter
:blacklist-data - [0:0]
-I OUTPUT -j blacklist-data
COMMIT
)",
                                      R"(*filter
:blacklist-data - [0:0]
-D OUTPUT -j blacklist-data
-X blacklist-data
COMMIT
)"},
                             TextCase{"OneUidOnFreshTable", ONE_UID_MMS, {3, {}, {}, {}}, R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP
-I OUTPUT -j blacklist-mms
COMMIT
)",
                                      R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-D OUTPUT -j blacklist-mms
-X blacklist-mms
-X blacklist-mms-1
COMMIT
)"},
                             TextCase{"OverOneRulePerUidHookedTwice", TWO_LEVELS_DATA, ONE_RULE_PER_UID_TWICE,
                                      R"(*filter
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
:blacklist-data-2 - [0:0]
:blacklist-data-3 - [0:0]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o usb+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10000-10005 -g blacklist-data-2
-A blacklist-data-1 -g blacklist-data-3
-A blacklist-data-2 -m owner --uid-owner 10000-10005 -j REJECT
-A blacklist-data-3 -m owner --uid-owner 10010 -j REJECT
-D OUTPUT -j blacklist-data
-D OUTPUT -j blacklist-data
-I OUTPUT -j blacklist-data
COMMIT
)",
                                      R"(*filter
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
:blacklist-data-2 - [0:0]
:blacklist-data-3 - [0:0]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o pdp+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-I OUTPUT 3 -j blacklist-data
-X blacklist-data-1
-X blacklist-data-2
-X blacklist-data-3
COMMIT
)"},
                             TextCase{"OverALargerLayout", TWO_LEVELS_DATA, EARLIER_LAYOUT, R"(*filter
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
:blacklist-data-2 - [0:0]
:blacklist-data-3 - [0:0]
:blacklist-data-10 - [0:0]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o usb+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10000-10005 -g blacklist-data-2
-A blacklist-data-1 -g blacklist-data-3
-A blacklist-data-2 -m owner --uid-owner 10000-10005 -j REJECT
-A blacklist-data-3 -m owner --uid-owner 10010 -j REJECT
-D OUTPUT -j blacklist-data
-I OUTPUT -j blacklist-data
-X blacklist-data-10
COMMIT
)",
                                      R"(*filter
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
:blacklist-data-2 - [0:0]
:blacklist-data-3 - [0:0]
:blacklist-data-10 - [0:0]
-A blacklist-data -o rmnet+ -m owner --uid-owner 1-90 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 1-50 -g blacklist-data-2
-A blacklist-data-1 -g blacklist-data-3
-A blacklist-data-10 -m owner --uid-owner 90 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data-2 -m owner --uid-owner 1-50 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data-3 -g blacklist-data-10
-D OUTPUT -j blacklist-data
-I OUTPUT 2 -j blacklist-data
COMMIT
)"},
                             TextCase{"EmptyOverALayout", EMPTY_DATA, EARLIER_LAYOUT, R"(*filter
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
:blacklist-data-10 - [0:0]
:blacklist-data-2 - [0:0]
:blacklist-data-3 - [0:0]
-D OUTPUT -j blacklist-data
-I OUTPUT -j blacklist-data
-X blacklist-data-1
-X blacklist-data-10
-X blacklist-data-2
-X blacklist-data-3
COMMIT
)",
                                      R"(*filter
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
:blacklist-data-10 - [0:0]
:blacklist-data-2 - [0:0]
:blacklist-data-3 - [0:0]
-A blacklist-data -o rmnet+ -m owner --uid-owner 1-90 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 1-50 -g blacklist-data-2
-A blacklist-data-1 -g blacklist-data-3
-A blacklist-data-10 -m owner --uid-owner 90 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data-2 -m owner --uid-owner 1-50 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data-3 -g blacklist-data-10
-D OUTPUT -j blacklist-data
-I OUTPUT 2 -j blacklist-data
COMMIT
)"},
                             TextCase{"OneUidOverEmptyHookedThrice", ONE_UID_MMS, EMPTY_MMS_THRICE, R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP
-D OUTPUT -j blacklist-mms
-D OUTPUT -j blacklist-mms
-D OUTPUT -j blacklist-mms
-I OUTPUT -j blacklist-mms
COMMIT
)",
                                      R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-I OUTPUT 2 -j blacklist-mms
-I OUTPUT 5 -j blacklist-mms
-X blacklist-mms-1
COMMIT
)"},
                             TextCase{"OneUidOverEmptyHookedTwiceBelowARule", ONE_UID_MMS, EMPTY_MMS_BELOW_A_RULE,
                                      R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP
-D OUTPUT -j blacklist-mms
-D OUTPUT -j blacklist-mms
-I OUTPUT -j blacklist-mms
COMMIT
)",
                                      R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-D OUTPUT -j blacklist-mms
-I OUTPUT 2 -j blacklist-mms
-I OUTPUT 3 -j blacklist-mms
-X blacklist-mms-1
COMMIT
)"},
                             TextCase{"StaleLeafThatAForeignRuleNamesIsEmptiedNotRemoved", ONE_UID_MMS,
                                      EARLIER_LAYOUT_LEAF_IN_USE, R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
:blacklist-mms-2 - [0:0]
:blacklist-mms-3 - [0:0]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP
-D OUTPUT -j blacklist-mms
-I OUTPUT -j blacklist-mms
-X blacklist-mms-2
COMMIT
)",
                                      R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
:blacklist-mms-2 - [0:0]
:blacklist-mms-3 - [0:0]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 1-9 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 1-5 -g blacklist-mms-2
-A blacklist-mms-1 -g blacklist-mms-3
-A blacklist-mms-2 -m owner --uid-owner 1-5 -j DROP
-A blacklist-mms-3 -m owner --uid-owner 9 -j DROP
COMMIT
)"},
                             TextCase{"OneJumpBelowAForeignRuleMovesToTheTop", ONE_UID_MMS,
                                      ONE_JUMP_BELOW_AN_ACCEPT, R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP
-D OUTPUT -j blacklist-mms
-I OUTPUT -j blacklist-mms
COMMIT
)",
                                      R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-D OUTPUT -j blacklist-mms
-I OUTPUT 2 -j blacklist-mms
-X blacklist-mms-1
COMMIT
)"}));

}  // namespace
