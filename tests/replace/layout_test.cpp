/*
 * Pins the chains and rules that zuv::layOut gives for a list of uid ranges, first as exact text
 * for small lists, then by behaviour for lists too long to spell out. The text cases go through
 * listing, so the order of chains and rules counts as much as their wording. The property tests
 * build a layout, load it into Walker, which follows jumps, gotos and returns as the packet filter
 * would, and compare the verdict with the list itself. Walker also counts the owner matches a
 * packet meets, and that count is the cost the tree of sub-chains has to keep low. No test here
 * touches a real table.
 */
#include "replace/layout.h"

#include "firewall/rule_grammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zuv::BlacklistKind;
using zuv::Layout;
using zuv::LayoutShape;
using zuv::UidRange;

// The eight patterns enableData lays, as a table a host program might set;
// the library's default table has its own cases below.
const std::vector<std::string> kEight = {"rmnet+", "pdp+", "ppp+", "uwbr+", "wimax+", "vsnet+", "ccmni+", "usb+"};

// A layout as text: each chain's name on a line of its own, then its rules.
std::string listing(const Layout& layout) {
    // A chain without rules still prints its header, so the empty-list cases show that the top
    // chain is laid even when there is nothing to block.
    std::string text;
    for (const zuv::LaidChain& chain : layout.chains) {
        text += "[" + chain.name + "]\n";
        for (const std::string& rule : chain.rules) text += rule + "\n";
    }
    return text;
}

// Both ends of a range belong to it, so {10001, 10001} is a single uid, written in a rule without
// a dash. The name only labels the case in test output.
struct LayoutCase {
    const char* name;
    BlacklistKind kind;
    std::vector<UidRange> ranges;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

// Serves the TEST_P below only. The plain TEST(LayOut, ...) cases derive from ::testing::Test, and
// the two do not clash because the parameterized suite is registered as Cases/LayOut.
class LayOut : public ::testing::TestWithParam<LayoutCase> {};

// The data chain does not follow the order of kEight: the first pattern comes ahead of the wlan+
// and lo returns, and usb+, last in the table, is laid right after uwbr+. The MMS chain tests
// addresses and shows none of the patterns.
TEST_P(LayOut, GivesTheChainsAndRules) {
    const Layout layout = zuv::layOut(GetParam().kind, kEight, GetParam().ranges);
    EXPECT_EQ(listing(layout), GetParam().expected);
}

// The guard in the top chain spans the first to the last listed uid, gaps included, so passing it
// proves nothing yet. In JustOverOneLeafData, uid 10006 passes 10000-10010 and then 10000-10008,
// meets four leaf rules that miss, and falls off the end with no verdict. The last child is
// entered by a bare -g, since the guards above already bound it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayOut,
    ::testing::Values(
        LayoutCase{"EmptyData", BlacklistKind::Data, {}, "[blacklist-data]\n"},
        LayoutCase{"EmptyMms", BlacklistKind::Mms, {}, "[blacklist-mms]\n"},
        LayoutCase{"OneUidData", BlacklistKind::Data, {{10001, 10001}}, R"([blacklist-data]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o pdp+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o ppp+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o uwbr+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o usb+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wimax+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o vsnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o ccmni+ -m owner --uid-owner 10001 -g blacklist-data-1
[blacklist-data-1]
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT
)"},
        LayoutCase{"OneUidMms", BlacklistKind::Mms, {{10001, 10001}}, R"([blacklist-mms]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10001 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10001 -g blacklist-mms-1
[blacklist-mms-1]
-A blacklist-mms-1 -m owner --uid-owner 10001 -j DROP
)"},
        LayoutCase{"RangeMms", BlacklistKind::Mms, {{10000, 10007}}, R"([blacklist-mms]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10000-10007 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10000-10007 -g blacklist-mms-1
[blacklist-mms-1]
-A blacklist-mms-1 -m owner --uid-owner 10000-10007 -j DROP
)"},
        LayoutCase{"FullLeafMms", BlacklistKind::Mms, {{0, 0}, {2, 3}, {5, 5}, {4294967294u, 4294967294u}},
                   R"([blacklist-mms]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 0-4294967294 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 0-4294967294 -g blacklist-mms-1
[blacklist-mms-1]
-A blacklist-mms-1 -m owner --uid-owner 0 -j DROP
-A blacklist-mms-1 -m owner --uid-owner 2-3 -j DROP
-A blacklist-mms-1 -m owner --uid-owner 5 -j DROP
-A blacklist-mms-1 -m owner --uid-owner 4294967294 -j DROP
)"},
        // One range over a leaf: one interior level, a full leaf and the rest.
        LayoutCase{"JustOverOneLeafData",
                   BlacklistKind::Data,
                   {{10000, 10000}, {10002, 10002}, {10004, 10005}, {10008, 10008}, {10010, 10010}},
                   R"([blacklist-data]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o pdp+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o ppp+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o uwbr+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o usb+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o wimax+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o vsnet+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
-A blacklist-data -o ccmni+ -m owner --uid-owner 10000-10010 -g blacklist-data-1
[blacklist-data-1]
-A blacklist-data-1 -m owner --uid-owner 10000-10008 -g blacklist-data-2
-A blacklist-data-1 -g blacklist-data-3
[blacklist-data-2]
-A blacklist-data-2 -m owner --uid-owner 10000 -j REJECT
-A blacklist-data-2 -m owner --uid-owner 10002 -j REJECT
-A blacklist-data-2 -m owner --uid-owner 10004-10005 -j REJECT
-A blacklist-data-2 -m owner --uid-owner 10008 -j REJECT
[blacklist-data-3]
-A blacklist-data-3 -m owner --uid-owner 10010 -j REJECT
)"}));

// 18 ranges make five leaves, shared out 2, 1, 1, 1 among four children;
// sub-chains are numbered in pre-order.
TEST(LayOut, TwoInteriorLevelsAreNumberedInPreOrder) {
    // Uids 100, 102 and so on to 134, so each range is one uid and each gap is one uid wide. Uid
    // 115 shows how a gap is handled: it passes 100-134, misses 100-114, 116-122 and 124-130, goes
    // to blacklist-mms-7 by the bare -g, and matches neither 132 nor 134 there.
    std::vector<UidRange> ranges;
    for (uint32_t i = 0; i < 18; ++i) ranges.push_back({100 + 2 * i, 100 + 2 * i});
    const Layout layout = zuv::layOut(BlacklistKind::Mms, kEight, ranges);
    EXPECT_EQ(listing(layout), R"([blacklist-mms]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 100-134 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 100-134 -g blacklist-mms-1
[blacklist-mms-1]
-A blacklist-mms-1 -m owner --uid-owner 100-114 -g blacklist-mms-2
-A blacklist-mms-1 -m owner --uid-owner 116-122 -g blacklist-mms-5
-A blacklist-mms-1 -m owner --uid-owner 124-130 -g blacklist-mms-6
-A blacklist-mms-1 -g blacklist-mms-7
[blacklist-mms-2]
-A blacklist-mms-2 -m owner --uid-owner 100-106 -g blacklist-mms-3
-A blacklist-mms-2 -g blacklist-mms-4
[blacklist-mms-3]
-A blacklist-mms-3 -m owner --uid-owner 100 -j DROP
-A blacklist-mms-3 -m owner --uid-owner 102 -j DROP
-A blacklist-mms-3 -m owner --uid-owner 104 -j DROP
-A blacklist-mms-3 -m owner --uid-owner 106 -j DROP
[blacklist-mms-4]
-A blacklist-mms-4 -m owner --uid-owner 108 -j DROP
-A blacklist-mms-4 -m owner --uid-owner 110 -j DROP
-A blacklist-mms-4 -m owner --uid-owner 112 -j DROP
-A blacklist-mms-4 -m owner --uid-owner 114 -j DROP
[blacklist-mms-5]
-A blacklist-mms-5 -m owner --uid-owner 116 -j DROP
-A blacklist-mms-5 -m owner --uid-owner 118 -j DROP
-A blacklist-mms-5 -m owner --uid-owner 120 -j DROP
-A blacklist-mms-5 -m owner --uid-owner 122 -j DROP
[blacklist-mms-6]
-A blacklist-mms-6 -m owner --uid-owner 124 -j DROP
-A blacklist-mms-6 -m owner --uid-owner 126 -j DROP
-A blacklist-mms-6 -m owner --uid-owner 128 -j DROP
-A blacklist-mms-6 -m owner --uid-owner 130 -j DROP
[blacklist-mms-7]
-A blacklist-mms-7 -m owner --uid-owner 132 -j DROP
-A blacklist-mms-7 -m owner --uid-owner 134 -j DROP
)");
}

// No shape is passed, so the leaf size follows the list: 100000 ranges in leaves of 98 make 1021
// leaves. A full tree of fan-out 4 above them has 1 + 4 + 16 + 64 + 256 = 341 interior chains,
// which with the top chain comes to 1363.
TEST(LayOut, NamesStayWithinTheKernelBoundFor100000Uids) {
    std::vector<UidRange> ranges;
    for (uint32_t i = 0; i < 100000; ++i) ranges.push_back({10000 + 2 * i, 10000 + 2 * i});
    for (BlacklistKind kind : {BlacklistKind::Data, BlacklistKind::Mms}) {
        const Layout layout = zuv::layOut(kind, kEight, ranges);
        std::set<std::string> names;
        size_t longest = 0;
        for (const zuv::LaidChain& chain : layout.chains) {
            longest = std::max(longest, chain.name.size());
            EXPECT_TRUE(zuv::isChainOrSubChain(chain.name, zuv::chainOf(kind))) << chain.name;
            names.insert(chain.name);
        }
        // An iptables chain name has at most 28 characters, and the number at the end of a
        // sub-chain's name grows with the list.
        EXPECT_LE(longest, 28u);
        // The set drops duplicates, so equal sizes mean that no two chains share a name. A shared
        // name would merge two sub-chains in the table.
        EXPECT_EQ(names.size(), layout.chains.size());
        // 1,000 leaves of 98 and the levels above them, not 25,000 leaves of 4.
        EXPECT_LE(layout.chains.size(), 1400u);
        std::printf("100000 ranges, %s: %zu chains, %zu rules, longest name %zu\n", zuv::chainOf(kind),
                    layout.chains.size(), layout.ruleCount(), longest);
    }
}

TEST(ShapeFor, LeavesGrowOnlyPastAThousandFullLeaves) {
    // The sizes fit a cap of 1024 leaves: 4096 ranges still fill 1024 leaves of 4, one more needs
    // leaves of 5, and 100000 / 1024 = 97.7 rounds up to 98.
    const std::vector<std::pair<size_t, size_t>> leafSizeForRanges = {
        {0, 4}, {1, 4}, {2000, 4}, {4096, 4}, {4097, 5}, {10000, 10}, {100000, 98}};
    for (const auto& [ranges, leafSize] : leafSizeForRanges) {
        EXPECT_EQ(zuv::shapeFor(ranges).leafSize, leafSize) << ranges << " ranges";
        EXPECT_EQ(zuv::shapeFor(ranges).fanOut, 4u) << ranges << " ranges";
    }
}

// ---- Walking the chains as the kernel would ---------------------------------

struct Packet {
    // A walk sets the uid and the one field its kind of chain tests, and leaves the other empty.
    uint32_t uid;
    std::string interface;  // data
    std::string address;    // MMS
};

struct Walk {
    bool verdict = false;
    // Owner tests made, whether they hit or miss. A rule whose interface or address already failed
    // adds nothing.
    int ownerMatches = 0;
    int interfaceTests = 0;
};

std::vector<std::string> words(const std::string& rule) {
    std::istringstream in(rule);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Takes "5" as well as "10004-10005", both ends included. Without a dash, find gives npos and
// substr(0, npos) is the whole text, so first and last are the same. 64 bits hold 4294967294
// whatever the width of long.
bool uidIn(const std::string& rangeText, uint32_t uid) {
    const size_t dash = rangeText.find('-');
    const uint64_t first = std::stoull(rangeText.substr(0, dash));
    const uint64_t last = dash == std::string::npos ? first : std::stoull(rangeText.substr(dash + 1));
    return uid >= first && uid <= last;
}

// Walks a packet through a layout's chains, starting at the top one. Knows
// only the words the layout may use; anything else fails the test.
class Walker {
public:
    // Splits the rules once, because the property tests walk thousands of packets through one
    // layout. The layout must have at least one chain, and the first is taken as the entry point.
    Walker(const Layout& layout, std::string verdictWord) : verdict_(std::move(verdictWord)) {
        for (const zuv::LaidChain& chain : layout.chains) {
            // Indexing creates the entry even for a chain with no rules, so walk can look up the
            // empty top chain of an empty list.
            std::vector<std::vector<std::string>>& rules = chains_[chain.name];
            for (const std::string& rule : chain.rules) rules.push_back(words(rule));
        }
        top_ = layout.chains.front().name;
    }

    // Each turn of the outer loop is one chain, and the inner loop tries its rules in order until
    // one ends the walk or names the next chain. The word checks are EXPECTs, so a rule of unknown
    // form fails the test that called walk.
    Walk walk(const Packet& packet) const {
        Walk result;
        std::string current = top_;
        // Stops a cycle of gotos from hanging the test. The deepest tree used here, fan-out 2 with
        // one range a leaf over 100000 ranges, needs about 19 chains.
        for (int hops = 0; hops < 100; ++hops) {
            std::string next;
            for (const std::vector<std::string>& w : chains_.at(current)) {
                EXPECT_GE(w.size(), 4u);
                EXPECT_EQ(w[0], "-A");
                EXPECT_EQ(w[1], current);
                bool matches = true;
                size_t i = 2;
                if (w[i] == "-o") {
                    const std::string& pattern = w[i + 1];
                    ++result.interfaceTests;
                    if (pattern.back() == '+') {
                        // A trailing + matches any name with that prefix: for "rmnet+" the first
                        // five characters are compared, so rmnet0 matches. A name shorter than the
                        // prefix compares unequal.
                        matches = packet.interface.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
                    } else {
                        matches = packet.interface == pattern;
                    }
                    i += 2;
                } else if (w[i] == "-d") {
                    // The rules carry single addresses with /32, so comparing text is enough and
                    // no mask is applied.
                    matches = packet.address + "/32" == w[i + 1];
                    i += 2;
                }
                if (w[i] == "-m") {
                    EXPECT_EQ(w[i + 1], "owner");
                    EXPECT_EQ(w[i + 2], "--uid-owner");
                    // The interface or address is tested before any match.
                    if (matches) {
                        ++result.ownerMatches;
                        matches = uidIn(w[i + 3], packet.uid);
                    }
                    // Skips the match even when it was not evaluated, so that i points at the
                    // target for the length check.
                    i += 4;
                }
                // Just the target's option and its name may remain. This comes before the
                // continue, so rules that do not match the packet are checked too.
                EXPECT_EQ(i + 2, w.size());
                if (!matches) continue;
                // Back to OUTPUT, which goes on past the jump.
                if (w[i] == "-j" && w[i + 1] == "RETURN") return result;
                // The other -j targets must be the layout's own verdict, REJECT for data and DROP
                // for MMS.
                if (w[i] == "-j") {
                    EXPECT_EQ(w[i + 1], verdict_);
                    result.verdict = true;
                    return result;
                }
                EXPECT_EQ(w[i], "-g");
                EXPECT_TRUE(chains_.count(w[i + 1])) << w[i + 1];
                next = w[i + 1];
                // A goto does not come back, so the rules after it in this chain are not tried for
                // this packet.
                break;
            }
            // Falling off a chain entered by -g returns to OUTPUT.
            if (next.empty()) return result;
            current = next;
        }
        ADD_FAILURE() << "no end to the walk";
        return result;
    }

private:
    std::map<std::string, std::vector<std::vector<std::string>>> chains_;
    std::string top_;
    std::string verdict_;
};

struct ShapeCase {
    LayoutShape shape;
    uint32_t span;
};

// For random lists in a small span, every uid in and around the span walks
// the data chains through rmnet0 and the MMS chains to 10.0.0.200: exactly
// the listed ones meet the verdict. Traffic elsewhere meets no owner match.
TEST(LayOutProperty, ExactlyTheListedUidsMeetTheVerdict) {
    // Fan-out comes first, then leaf size. {2, 1} gives the deepest tree, and the leaves of one
    // range check that guards and leaf rules agree at every boundary.
    const std::vector<LayoutShape> shapes = {zuv::DEFAULT_LAYOUT_SHAPE, {2, 1}, {2, 2}, {3, 4}, {8, 8}, {4, 1}};
    // A fixed seed, reduced with % and not with a library distribution, gives the same lists on
    // every platform, so a failure can be repeated.
    std::mt19937 random(20261223);
    for (const LayoutShape& shape : shapes) {
        int worst = 0;
        for (int round = 0; round < 60; ++round) {
            const uint32_t base = 10000 + static_cast<uint32_t>(random() % 1000);
            const uint32_t span = 1 + static_cast<uint32_t>(random() % 700);
            // Low densities give mostly lone uids, high ones long ranges with single gaps. At 1
            // percent over a short span the list may well be empty, which is a case worth walking
            // too.
            const unsigned density = 1 + random() % 99;  // percent
            std::vector<uint32_t> uids;
            for (uint32_t uid = base; uid < base + span; ++uid) {
                if (random() % 100 < density) uids.push_back(uid);
            }
            const std::set<uint32_t> listed(uids.begin(), uids.end());
            const std::vector<UidRange> ranges = zuv::mergeRanges(uids);
            const Walker data(zuv::layOut(BlacklistKind::Data, kEight, ranges, shape), "REJECT");
            const Walker mms(zuv::layOut(BlacklistKind::Mms, kEight, ranges, shape), "DROP");
            // Two uids beyond each end catch a guard that reaches too far. The base is at least
            // 10000, so the subtraction cannot wrap.
            for (uint32_t uid = base - 2; uid < base + span + 2; ++uid) {
                const bool expected = listed.count(uid) != 0;
                const Walk d = data.walk({uid, "rmnet0", ""});
                const Walk m = mms.walk({uid, "", "10.0.0.200"});
                ASSERT_EQ(d.verdict, expected) << uid;
                ASSERT_EQ(m.verdict, expected) << uid;
                // For wlan0 the rmnet+ rule fails on the interface and the next rule returns, so
                // no owner match is spent on Wi-Fi traffic.
                EXPECT_EQ(data.walk({uid, "wlan0", ""}).ownerMatches, 0);
                // The usb+ rule stands after the wlan+ and lo returns, so this shows that they do
                // not cut off the patterns behind them.
                EXPECT_EQ(data.walk({uid, "usb0", ""}).verdict, expected);
                EXPECT_EQ(mms.walk({uid, "", "10.0.0.1"}).ownerMatches, 0);
                EXPECT_EQ(mms.walk({uid, "", "10.0.0.172"}).verdict, expected);
                // Only unlisted uids between the first and last listed ones pass the top guard and
                // then search the tree in vain. The check for an empty list must come before front
                // and back.
                if (!expected && !uids.empty() && uid > uids.front() && uid < uids.back()) {
                    worst = std::max({worst, d.ownerMatches, m.ownerMatches});
                }
            }
        }
        std::printf("fan-out %zu, leaf %zu: at most %d owner matches for an unlisted uid in span (<= 700 uids)\n",
                    shape.fanOut, shape.leafSize, worst);
    }
}

// 100,000 alternating uids: the owner matches an unlisted uid in the span
// meets, against the bound 1 + (fanOut - 1) * depth + leafSize.
TEST(LayOutProperty, OwnerMatchesStayLogarithmicFor100000Ranges) {
    std::vector<UidRange> ranges;
    for (uint32_t i = 0; i < 100000; ++i) ranges.push_back({10000 + 2 * i, 10000 + 2 * i});
    const std::vector<LayoutShape> shapes = {zuv::DEFAULT_LAYOUT_SHAPE, {2, 1}, {2, 4}, {3, 4}, {8, 8}};
    std::mt19937 random(7);
    for (const LayoutShape& shape : shapes) {
        // The shape is passed explicitly, so the leaf size stays fixed and does not grow with the
        // 100000 ranges.
        const Layout layout = zuv::layOut(BlacklistKind::Data, kEight, ranges, shape);
        const Walker walker(layout, "REJECT");
        int worst = 0;
        long total = 0;
        const int samples = 2000;
        for (int s = 0; s < samples; ++s) {
            // Draws an odd uid from 10001 to 209997. The list holds the even uids from 10000 to
            // 209998, so each draw falls in a gap, and uid - 1 is a listed neighbour that must
            // meet the verdict.
            const uint32_t uid = 10001 + 2 * static_cast<uint32_t>(random() % 99999);
            const Walk w = walker.walk({uid, "rmnet0", ""});
            ASSERT_FALSE(w.verdict) << uid;
            worst = std::max(worst, w.ownerMatches);
            total += w.ownerMatches;
            ASSERT_TRUE(walker.walk({uid - 1, "rmnet0", ""}).verdict) << uid - 1;
        }
        size_t depth = 0;
        // Counts the interior levels, rounding up at each. With fan-out 8 and leaves of 8 there
        // are 12500 leaves, then 1563, 196, 25, 4 and 1, so depth is 5.
        for (size_t leaves = (100000 + shape.leafSize - 1) / shape.leafSize; leaves > 1;
             leaves = (leaves + shape.fanOut - 1) / shape.fanOut) {
            ++depth;
        }
        // One match for the top guard, fanOut - 1 for each level because the last child has no
        // match of its own, and a whole leaf. The code counts depth + 1 levels, one more than the
        // loop found: for fan-out 8 and leaf 8 that is 1 + 7 * 6 + 8 = 51.
        const size_t bound = 1 + (shape.fanOut - 1) * (depth + 1) + shape.leafSize;
        EXPECT_LE(static_cast<size_t>(worst), bound);
        std::printf("fan-out %zu, leaf %zu: %zu chains; unlisted uid meets %.1f owner matches on average, %d at "
                    "most (bound %zu)\n",
                    shape.fanOut, shape.leafSize, layout.chains.size(), static_cast<double>(total) / samples, worst,
                    bound);
    }
}

}  // namespace
