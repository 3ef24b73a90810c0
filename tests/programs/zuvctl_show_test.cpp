// zuvctl's summary of a listing: "-S" text in, one line per chain out.
#include "zuvctl_show.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// A row pairs one listing with the complete answer to it. No tool runs and no firewall is touched,
// so rows can hold states that are awkward to bring about for real: a chain hooked twice,
// sub-chains that lead back to each other, a run that stopped halfway.
struct SummaryCase {
    // Used only by PrintTo. The table below is instantiated without a name generator, so gtest
    // numbers the tests, and this text is what tells a reader which row failed.
    const char* name;
    // The raw string is taken letter for letter, so its lines must stay at the left margin and the
    // first must follow the opening bracket directly; indenting them would change the input.
    // Several rows leave out the "-P" lines and are summarised all the same. Rule numbers in the
    // answers count the "-A" lines of one chain, not lines of the text: in HandLaidTree "rule 4"
    // of blacklist-data is its fourth "-A blacklist-data" line.
    const char* listing;
    // Two lines, MMS before data, whatever order the listing has them in. "absent" means there is
    // no "-N" line for the chain, "none" that it exists without rules. Blocked uids are separated
    // by spaces, with a range kept as a range, as in "10001 10003-10004". "altered" names the
    // first rule that departs and the one expected in its place. A note in brackets may follow any
    // of these when the hook is missing or doubled, or when an earlier OUTPUT rule may accept
    // first.
    Lines expected;
};

// Found by gtest through the argument's type. Without it a failure would show the struct as raw
// bytes; the name alone is enough, as the listing runs over many lines.
void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }

// Holds nothing of its own: each test is one call on its row, so rows can be added, removed or
// moved without touching one another.
class ZuvctlSummary : public ::testing::TestWithParam<SummaryCase> {};

// The family's interface patterns the listings were laid with: a table of
// two, which a host program may set (the default's layout has tests of its
// own).
const Lines kInterfaces = {"rmnet+", "ccmni+"};

// Two layouts count as intact. In the per-uid one, each uid has its own rules ending in REJECT or
// DROP. In the tree, the top chain sends a uid range to numbered sub-chains whose leaves do the
// blocking. kInterfaces shapes the tree: for the data chain the first pattern, then RETURN for
// wlan+ and lo, then the second pattern. The OneRulePerUid row lists eight patterns against this
// table of two and is still read as intact, so a changed kInterfaces need not change that row, but
// it does change the data tree rows.
TEST_P(ZuvctlSummary, OneLinePerChain) {
    // A rule above a jump matters only if it could let out a uid that chain blocks. In
    // AcceptAboveTheJumps, OUTPUT rule 2 accepts 10001, which is on the data list but not on the
    // MMS list, so only the data line carries the note. Rule 4 accepts on rmnet+ and also stands
    // above the data jump, but only the first such rule is named. In RulesAboveTheJumps the rule
    // accepting 10003 comes below the MMS jump, too late to free that uid there.
    EXPECT_EQ(zuvctl::summariseChains(GetParam().listing, kInterfaces), GetParam().expected);
}

// The expected tree is worked out from the ranges the leaves block. In MmsTreeUnhooked the leaves
// hold 10020 and 10003, so the top range 10003-10020 fits, but blacklist-mms-1 should start with
// the lowest uid and rule 1 is reported. TreeWithoutLeaves blocks nothing, so its expected chain
// is empty and rule 1 is already one too many. In RulesPerUidCutShort 10003 has both its rules and
// 10004 only the first, which makes rule 4 the missing one. A deleted rule moves the later ones
// up, so PatternRuleDeletedFromTheTree finds wlan+ at rule 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ZuvctlSummary,
    ::testing::Values(
        SummaryCase{"NoChains",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
)",
                    {"blacklist-mms: absent", "blacklist-data: absent"}},
        SummaryCase{"EmptyChainsOneUnhooked",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-mms
-A OUTPUT -j blacklist-data
)",
                    {"blacklist-mms: none (not hooked into OUTPUT)", "blacklist-data: none"}},
        // enableData's and enableMms's rules per uid: each uid once, in
        // rule order, not sorted.
        SummaryCase{"OneRulePerUid",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-mms
-A OUTPUT -j blacklist-mms
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o pdp+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o ppp+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o uwbr+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o wimax+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o vsnet+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o ccmni+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o usb+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o pdp+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o ppp+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o uwbr+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o wimax+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o vsnet+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o ccmni+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o usb+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -j DROP
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -j DROP
)",
                    {"blacklist-mms: 10003", "blacklist-data: 10002 10001"}},
        // A run of enableMms cut short: 10004's second rule never came.
        SummaryCase{"RulesPerUidCutShort",
                    R"(-N blacklist-mms
-A OUTPUT -j blacklist-mms
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -j DROP
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -j DROP
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10004 -j DROP
)",
                    {"blacklist-mms: altered: blacklist-mms rule 4 missing, expected \"-A blacklist-mms -d "
                     "10.0.0.172/32 -m owner --uid-owner 10004 -j DROP\"",
                     "blacklist-data: absent"}},
        // The replace layout, as the IPv6 tool lists it back: a stale
        // sub-chain nothing reaches does not count.
        SummaryCase{"ReplaceTree",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-data-1
-N blacklist-data-7
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10004 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o ccmni+ -m owner --uid-owner 10001-10004 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-1 -m owner --uid-owner 10003-10004 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-7 -m owner --uid-owner 10006 -j REJECT --reject-with icmp6-port-unreachable
)",
                    {"blacklist-mms: absent", "blacklist-data: 10001 10003-10004"}},
        // Rules above the jumps: the first that may let a listed uid out is
        // named after each list; loopback's and another uid's are harmless.
        SummaryCase{"RulesAboveTheJumps",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-data-1
-N blacklist-mms
-A OUTPUT -o lo -j ACCEPT
-A OUTPUT -m owner --uid-owner 10002 -j ACCEPT
-A OUTPUT -j blacklist-mms
-A OUTPUT -m owner --uid-owner 10003 -j ACCEPT
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o ccmni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -j DROP
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -j DROP
)",
                    {"blacklist-mms: 10003", "blacklist-data: 10001"}},
        SummaryCase{"AcceptAboveTheJumps",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-data-1
-N blacklist-mms
-A OUTPUT -o lo -j ACCEPT
-A OUTPUT -m owner --uid-owner 10001 -j ACCEPT
-A OUTPUT -j blacklist-mms
-A OUTPUT -o rmnet+ -j ACCEPT
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o ccmni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -j DROP
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -j DROP
)",
                    {"blacklist-mms: 10003",
                     "blacklist-data: 10001 (OUTPUT rule 2 \"-A OUTPUT -m owner --uid-owner 10001 -j ACCEPT\" may "
                     "accept before the jump)"}},
        // Something let every packet through first: the uids of the leaves
        // are no longer blocked, and show does not say they are.
        SummaryCase{"ReturnInsertedAboveTheTree",
                    R"(-N blacklist-mms
-N blacklist-mms-1
-A OUTPUT -j blacklist-mms
-A blacklist-mms -j RETURN
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP
)",
                    {"blacklist-mms: altered: blacklist-mms rule 1 is \"-A blacklist-mms -j RETURN\", expected \"-A "
                     "blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1\"",
                     "blacklist-data: absent"}},
        SummaryCase{"PatternRuleDeletedFromTheTree",
                    R"(-N blacklist-data
-N blacklist-data-1
-A OUTPUT -j blacklist-data
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o ccmni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT --reject-with icmp6-port-unreachable
)",
                    {"blacklist-mms: absent",
                     "blacklist-data: altered: blacklist-data rule 1 is \"-A blacklist-data -o wlan+ -j RETURN\", "
                     "expected \"-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1\""}},
        // A tree laid by hand: the first rule that is not the library's
        // tree of the ranges its leaves block; a chain outside the tree's
        // names is not followed.
        SummaryCase{"HandLaidTree",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-data-1
-N blacklist-data-2
-N blacklist-data-3
-N blacklist-data-extra
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 9999-10009 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o ccmni+ -m owner --uid-owner 9999-10009 -g blacklist-data-extra
-A blacklist-data-1 -m owner --uid-owner 10004-10009 -g blacklist-data-3
-A blacklist-data-1 -g blacklist-data-2
-A blacklist-data-2 -m owner --uid-owner 10000-10002 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-2 -m owner --uid-owner 9999 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-3 -m owner --uid-owner 10009 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-3 -m owner --uid-owner 10004-10005 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-extra -m owner --uid-owner 10007 -j REJECT --reject-with icmp6-port-unreachable
)",
                    {"blacklist-mms: absent",
                     "blacklist-data: altered: blacklist-data rule 4 is \"-A blacklist-data -o ccmni+ -m owner "
                     "--uid-owner 9999-10009 -g blacklist-data-extra\", expected \"-A blacklist-data -o ccmni+ -m "
                     "owner --uid-owner 9999-10009 -g blacklist-data-1\""}},
        // A sub-chain that reaches back up is read once; the tree's leaves
        // out of order are not the library's.
        SummaryCase{"MmsTreeUnhooked",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-mms
-N blacklist-mms-1
-N blacklist-mms-2
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003-10020 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003-10020 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10020 -j DROP
-A blacklist-mms-1 -g blacklist-mms-2
-A blacklist-mms-2 -m owner --uid-owner 10003 -j DROP
-A blacklist-mms-2 -g blacklist-mms-1
)",
                    {"blacklist-mms: altered: blacklist-mms-1 rule 1 is \"-A blacklist-mms-1 -m owner --uid-owner "
                     "10020 -j DROP\", expected \"-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP\" (not hooked "
                     "into OUTPUT)",
                     "blacklist-data: absent"}},
        SummaryCase{"TreeHookedTwice",
                    R"(-N blacklist-mms
-N blacklist-mms-1
-A OUTPUT -j blacklist-mms
-A OUTPUT -o lo -j ACCEPT
-A OUTPUT -j blacklist-mms
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP
)",
                    {"blacklist-mms: 10003 (hooked 2 times into OUTPUT)", "blacklist-data: absent"}},
        SummaryCase{"TreeWithoutLeaves",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-data-1
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10000-10001 -g blacklist-data-1
)",
                    {"blacklist-mms: absent",
                     "blacklist-data: altered: blacklist-data rule 1 is \"-A blacklist-data -o rmnet+ -m owner "
                     "--uid-owner 10000-10001 -g blacklist-data-1\", expected no more rules"}}));

}  // namespace
