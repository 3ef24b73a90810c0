// zuvctl's summary of a listing: "-S" text in, one line per chain out.
#include "zuvctl_show.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// One row of the table: a listing as the tool prints it and the exact lines expected from it. The
// listings start right after the raw string's opening bracket, so the first line is a rule and not
// an empty line.
struct SummaryCase {
    const char* name;
    const char* listing;
    Lines expected;
};

// GoogleTest finds this by argument type and prints the short name for a case in place of its
// whole listing.
void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }

class ZuvctlSummary : public ::testing::TestWithParam<SummaryCase> {};

// Compares whole vectors, so a missing, extra or reordered line fails. The MMS line comes first
// and the data line second, whatever order the listing has its chains in.
TEST_P(ZuvctlSummary, OneLinePerChain) { EXPECT_EQ(zuvctl::summariseChains(GetParam().listing), GetParam().expected); }

// The rows tell "absent" (no -N line) from "none" (the chain exists but blocks no uid). In
// TreeOfRanges the root leads to blacklist-data-1, which goes to -3 (10009, 10004-10005) and then
// to -2 (10000-10002, 9999). The result is ascending, 9999 10000-10002 10004-10005 10009, with the
// neighbours 9999 and 10000-10002 left unjoined. 10006 in -7 and 10007 in -extra stay out. In
// OneRulePerUid, by contrast, the flat chain keeps its rule order, 10002 before 10001.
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
        // One rule per uid and pattern or address: each uid once, in rule
        // order, not sorted.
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
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-data -o pdp+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -j DROP
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -j DROP
)",
                    {"blacklist-mms: 10003", "blacklist-data: 10002 10001"}},
        // The tree: every pattern's rule goes to the same root; a bare -g
        // and a nested range lead to leaves listed out of order; a stale
        // sub-chain nothing reaches, and a chain outside the tree's names,
        // do not count; the range rules on the way are not leaves.
        SummaryCase{"TreeOfRanges",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-data-1
-N blacklist-data-2
-N blacklist-data-3
-N blacklist-data-7
-N blacklist-data-extra
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 9999-10009 -g blacklist-data-1
-A blacklist-data -o pdp+ -m owner --uid-owner 9999-10009 -g blacklist-data-1
-A blacklist-data -o ppp+ -m owner --uid-owner 9999-10009 -g blacklist-data-extra
-A blacklist-data-1 -m owner --uid-owner 10004-10009 -g blacklist-data-3
-A blacklist-data-1 -g blacklist-data-2
-A blacklist-data-2 -m owner --uid-owner 10000-10002 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-2 -m owner --uid-owner 9999 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-3 -m owner --uid-owner 10009 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-3 -m owner --uid-owner 10004-10005 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-7 -m owner --uid-owner 10006 -j REJECT --reject-with icmp6-port-unreachable
-A blacklist-data-extra -m owner --uid-owner 10007 -j REJECT --reject-with icmp6-port-unreachable
)",
                    {"blacklist-mms: absent", "blacklist-data: 9999 10000-10002 10004-10005 10009"}},
        // MMS leaves drop; a sub-chain that reaches back up is read once.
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
                    {"blacklist-mms: 10003 10020 (not hooked into OUTPUT)", "blacklist-data: absent"}},
        SummaryCase{"TreeWithoutLeaves",
                    R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-data-1
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10000-10001 -g blacklist-data-1
)",
                    {"blacklist-mms: absent", "blacklist-data: none"}}));

// A plain TEST can share the name with the fixture above because the parameterised cases run under
// the prefix "Table/".
TEST(ZuvctlSummary, FamiliesUnderTheirHeaders) {
    // Only the MMS chain exists here and only the data chain in the IPv6 listing, so a summary
    // that mixed up the two listings would show in both halves.
    const char* ipv4 = R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-mms
-A OUTPUT -j blacklist-mms
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -j DROP
)";
    // The two families use different layouts as well: IPv4 has a flat rule per uid, IPv6 a root
    // that sends 10001-10002 on to a leaf.
    const char* ipv6 = R"(-P INPUT ACCEPT
-P FORWARD ACCEPT
-P OUTPUT ACCEPT
-N blacklist-data
-N blacklist-data-1
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10002 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10001-10002 -j REJECT --reject-with icmp6-port-unreachable
)";
    // Each family gives its header and then both chain lines, even for a chain it lacks, so the
    // result has six lines. The leaf's range stays one entry, 10001-10002, and the root's
    // identical range is not counted a second time.
    EXPECT_EQ(zuvctl::summariseFamilies(ipv4, ipv6),
              (Lines{"IPv4:", "blacklist-mms: 10003", "blacklist-data: absent", "IPv6:", "blacklist-mms: absent",
                     "blacklist-data: 10001-10002"}));
}

}  // namespace
