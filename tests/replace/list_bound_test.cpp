// The longest list a replace accepts still saves, beside the other kind's
// longest, within the read bound: every list laid can be read back, and so
// lifted. Its layout's save text is counted as the save tool prints it: each
// chain declared, each rule with a newline, a REJECT with its IPv6 reply
// spelt out (the longer of the two).
#include "firewall/settings.h"
#include "replace/layout.h"
#include "replace/list_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

size_t savedSize(const zuv::Layout& layout) {
    static const std::string kReject = " -j REJECT";
    size_t bytes = std::string("-A OUTPUT -j blacklist-data\n").size();
    for (const zuv::LaidChain& chain : layout.chains) {
        bytes += (":" + chain.name + " - [0:0]\n").size();
        for (const std::string& rule : chain.rules) {
            bytes += rule.size() + 1;
            if (rule.size() >= kReject.size() && rule.compare(rule.size() - kReject.size(), kReject.size(), kReject) == 0) {
                bytes += std::string(" --reject-with icmp6-port-unreachable").size();
            }
        }
    }
    return bytes;
}

// n ranges of two ten-digit uids each, the longest a range's text gets.
std::vector<zuv::UidRange> longestRanges(size_t n) {
    std::vector<zuv::UidRange> ranges;
    for (uint32_t i = 0; i < n; ++i) ranges.push_back({4000000000u + 3 * i, 4000000000u + 3 * i + 1});
    return ranges;
}

TEST(ListBound, IsStatedInRanges) { EXPECT_EQ(zuv::MAX_LIST_RANGES, 278383u); }

TEST(ListBound, TheLongestListOfEitherKindSavesWithinHalfTheReadBoundLessTheAllowance) {
    const std::vector<zuv::UidRange> ranges = longestRanges(zuv::MAX_LIST_RANGES);
    for (zuv::BlacklistKind kind : {zuv::BlacklistKind::Data, zuv::BlacklistKind::Mms}) {
        // IPv4's interfaces, the table's and their tunnels: the most a data
        // layout tests.
        const std::vector<std::string> interfaces =
            kind == zuv::BlacklistKind::Data ? zuv::dataInterfacePatterns(DataCtl::IPT_V4) : std::vector<std::string>{};
        const size_t bytes = savedSize(zuv::layOut(kind, interfaces, ranges));
        EXPECT_LE(bytes, zuv::SAVE_OUTPUT_LIMIT_BYTES / 2 - zuv::SAVE_ALLOWANCE_BYTES / 2)
            << zuv::chainOf(kind) << ": " << bytes << " bytes";
        // Each range costs at most what the bound counts for it.
        EXPECT_LE(bytes - savedSize(zuv::layOut(kind, interfaces, longestRanges(zuv::MAX_LEAVES))),
                  (zuv::MAX_LIST_RANGES - zuv::MAX_LEAVES) * zuv::MAX_SAVED_BYTES_PER_RANGE)
            << zuv::chainOf(kind);
    }
}

}  // namespace
