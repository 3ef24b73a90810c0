// zuvctl's summary of a listing: "-S" text in, one line per chain out.
#include "zuvctl_show.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct SummaryCase {
    const char* name;
    std::string listing;
    Lines expected;
};

void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }

class ZuvctlSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ZuvctlSummary, OneLinePerChain) { EXPECT_EQ(zuvctl::summariseChains(GetParam().listing), GetParam().expected); }

const char* const kPolicies =
    "-P INPUT ACCEPT\n"
    "-P FORWARD ACCEPT\n"
    "-P OUTPUT ACCEPT\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ZuvctlSummary,
    ::testing::Values(
        SummaryCase{"NoChains", kPolicies, {"blacklist-mms: absent", "blacklist-data: absent"}},
        SummaryCase{"EmptyChainsOneUnhooked",
                    std::string(kPolicies) +
                        "-N blacklist-data\n"
                        "-N blacklist-mms\n"
                        "-A OUTPUT -j blacklist-data\n",
                    {"blacklist-mms: none (not hooked into OUTPUT)", "blacklist-data: none"}},
        // One rule per uid and pattern or address: each uid once, in rule
        // order, not sorted.
        SummaryCase{"OneRulePerUid",
                    std::string(kPolicies) +
                        "-N blacklist-data\n"
                        "-N blacklist-mms\n"
                        "-A OUTPUT -j blacklist-mms\n"
                        "-A OUTPUT -j blacklist-data\n"
                        "-A blacklist-data -o rmnet+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable\n"
                        "-A blacklist-data -o pdp+ -m owner --uid-owner 10002 -j REJECT --reject-with icmp-port-unreachable\n"
                        "-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable\n"
                        "-A blacklist-data -o pdp+ -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable\n"
                        "-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -j DROP\n"
                        "-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -j DROP\n",
                    {"blacklist-mms: 10003", "blacklist-data: 10002 10001"}},
        // The tree: every pattern's rule goes to the same root; a bare -g
        // and a nested range lead to leaves listed out of order; a stale
        // sub-chain nothing reaches, and a chain outside the tree's names,
        // do not count; the range rules on the way are not leaves.
        SummaryCase{"TreeOfRanges",
                    std::string(kPolicies) +
                        "-N blacklist-data\n"
                        "-N blacklist-data-1\n"
                        "-N blacklist-data-2\n"
                        "-N blacklist-data-3\n"
                        "-N blacklist-data-7\n"
                        "-N blacklist-data-extra\n"
                        "-A OUTPUT -j blacklist-data\n"
                        "-A blacklist-data -o rmnet+ -m owner --uid-owner 9999-10009 -g blacklist-data-1\n"
                        "-A blacklist-data -o pdp+ -m owner --uid-owner 9999-10009 -g blacklist-data-1\n"
                        "-A blacklist-data -o ppp+ -m owner --uid-owner 9999-10009 -g blacklist-data-extra\n"
                        "-A blacklist-data-1 -m owner --uid-owner 10004-10009 -g blacklist-data-3\n"
                        "-A blacklist-data-1 -g blacklist-data-2\n"
                        "-A blacklist-data-2 -m owner --uid-owner 10000-10002 -j REJECT --reject-with icmp6-port-unreachable\n"
                        "-A blacklist-data-2 -m owner --uid-owner 9999 -j REJECT --reject-with icmp6-port-unreachable\n"
                        "-A blacklist-data-3 -m owner --uid-owner 10009 -j REJECT --reject-with icmp6-port-unreachable\n"
                        "-A blacklist-data-3 -m owner --uid-owner 10004-10005 -j REJECT --reject-with icmp6-port-unreachable\n"
                        "-A blacklist-data-7 -m owner --uid-owner 10006 -j REJECT --reject-with icmp6-port-unreachable\n"
                        "-A blacklist-data-extra -m owner --uid-owner 10007 -j REJECT --reject-with icmp6-port-unreachable\n",
                    {"blacklist-mms: absent", "blacklist-data: 9999 10000-10002 10004-10005 10009"}},
        // MMS leaves drop; a sub-chain that reaches back up is read once.
        SummaryCase{"MmsTreeUnhooked",
                    std::string(kPolicies) +
                        "-N blacklist-mms\n"
                        "-N blacklist-mms-1\n"
                        "-N blacklist-mms-2\n"
                        "-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003-10020 -g blacklist-mms-1\n"
                        "-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003-10020 -g blacklist-mms-1\n"
                        "-A blacklist-mms-1 -m owner --uid-owner 10020 -j DROP\n"
                        "-A blacklist-mms-1 -g blacklist-mms-2\n"
                        "-A blacklist-mms-2 -m owner --uid-owner 10003 -j DROP\n"
                        "-A blacklist-mms-2 -g blacklist-mms-1\n",
                    {"blacklist-mms: 10003 10020 (not hooked into OUTPUT)", "blacklist-data: absent"}},
        SummaryCase{"TreeWithoutLeaves",
                    std::string(kPolicies) +
                        "-N blacklist-data\n"
                        "-N blacklist-data-1\n"
                        "-A OUTPUT -j blacklist-data\n"
                        "-A blacklist-data -o rmnet+ -m owner --uid-owner 10000-10001 -g blacklist-data-1\n",
                    {"blacklist-mms: absent", "blacklist-data: none"}}));

TEST(ZuvctlSummary, FamiliesUnderTheirHeaders) {
    std::string ipv4 = std::string(kPolicies) +
                       "-N blacklist-mms\n"
                       "-A OUTPUT -j blacklist-mms\n"
                       "-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -j DROP\n";
    std::string ipv6 = std::string(kPolicies) +
                       "-N blacklist-data\n"
                       "-N blacklist-data-1\n"
                       "-A OUTPUT -j blacklist-data\n"
                       "-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10002 -g blacklist-data-1\n"
                       "-A blacklist-data-1 -m owner --uid-owner 10001-10002 -j REJECT --reject-with icmp6-port-unreachable\n";
    EXPECT_EQ(zuvctl::summariseFamilies(ipv4, ipv6),
              (Lines{"IPv4:", "blacklist-mms: 10003", "blacklist-data: absent", "IPv6:", "blacklist-mms: absent",
                     "blacklist-data: 10001-10002"}));
}

}  // namespace
