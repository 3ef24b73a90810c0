// The data layout with the library's default table of interfaces, in each
// family, and what it costs and blocks a packet by the interface it leaves
// through: every name of the table and its 464xlat tunnel blocked, the
// interfaces that are not mobile let through after few tests.
#include "firewall/interface_table.h"
#include "replace/layout.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zuv::BlacklistKind;
using zuv::Layout;
using Names = std::vector<std::string>;

// Tests the layout in two ways. The first two tests compare text: listing joins the chains and
// their rules, in order, into one string that must equal the expected one to the byte. The others
// judge behaviour: Walker splits the same rules into words and follows one uid and one interface
// name from the first chain until a verdict or the end of a chain, and the Walk it returns holds
// that verdict and the cost. Patterns come from defaultPatterns, or in the last test from tables
// written out there, and go through layOut before either kind of test sees them.
std::string listing(const Layout& layout) {
    std::string text;
    for (const zuv::LaidChain& chain : layout.chains) {
        text += "[" + chain.name + "]\n";
        for (const std::string& rule : chain.rules) text += rule + "\n";
    }
    return text;
}

// The family decides the length: 42 patterns in IPv4, where each entry also has its "v4-" tunnel,
// and 21 in IPv6.
Names defaultPatterns(bool ipv4) { return zuv::interfacePatternsOf(DataCtl::REPLACE_DATA_INTERFACES, ipv4); }

// One uid, given as the range 10001 to 10001, is printed as a single number. Order matters
// throughout: the first match decides, so wlan+ and lo return before most mobile names are tried,
// and v4-wlan+ must stand ahead of the mobile tunnels. Names with a common start sit behind one
// test, such as v+, c+ or s+, so a packet that fails it skips the whole group. The mobile entries
// all lead to blacklist-data-1, which holds the REJECT.
TEST(DefaultTableLayout, Ipv4) {
    EXPECT_EQ(listing(zuv::layOut(BlacklistKind::Data, defaultPatterns(true), {{10001, 10001}})), R"([blacklist-data]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o pdp+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o ppp+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o uwbr+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o usb+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wimax+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wwan+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o v+ -g blacklist-data-2
-A blacklist-data -o c+ -g blacklist-data-4
-A blacklist-data -o qmi+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o s+ -g blacklist-data-6
-A blacklist-data -o r_rmnet_data+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o bond1+ -m owner --uid-owner 10001 -g blacklist-data-1
[blacklist-data-1]
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT
[blacklist-data-2]
-A blacklist-data-2 -o vsnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-2 -o v4-+ -g blacklist-data-3
[blacklist-data-3]
-A blacklist-data-3 -o v4-wlan+ -j RETURN
-A blacklist-data-3 -o v4-rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-r_rmnet_data -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-pdp+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-ppp+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-uwbr+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-usb+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-wimax+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-wwan+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-vsnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-ccmni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-cdma_rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-ccemni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-cc2mni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-ccinet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-clat4+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-qmi+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-seth_w+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-seth_lte+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-sipa_eth+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-svnet0+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o v4-bond1+ -m owner --uid-owner 10001 -g blacklist-data-1
[blacklist-data-4]
-A blacklist-data-4 -o cc+ -g blacklist-data-5
-A blacklist-data-4 -o cdma_rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-4 -o clat4+ -m owner --uid-owner 10001 -g blacklist-data-1
[blacklist-data-5]
-A blacklist-data-5 -o ccmni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-5 -o ccemni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-5 -o cc2mni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-5 -o ccinet+ -m owner --uid-owner 10001 -g blacklist-data-1
[blacklist-data-6]
-A blacklist-data-6 -o seth_w+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-6 -o seth_lte+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-6 -o sipa_eth+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-6 -o svnet0+ -m owner --uid-owner 10001 -g blacklist-data-1
)");
}

// With no tunnels to lay, vsnet+ is the only name in v and stands in the top chain itself instead
// of behind v+. The two chains for v are gone, so the later ones move up: c+ leads to
// blacklist-data-2 here and to blacklist-data-4 in IPv4.
TEST(DefaultTableLayout, Ipv6) {
    EXPECT_EQ(listing(zuv::layOut(BlacklistKind::Data, defaultPatterns(false), {{10001, 10001}})), R"([blacklist-data]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o pdp+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o ppp+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o uwbr+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o usb+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wimax+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o wwan+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o vsnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o c+ -g blacklist-data-2
-A blacklist-data -o qmi+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o s+ -g blacklist-data-4
-A blacklist-data -o r_rmnet_data+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data -o bond1+ -m owner --uid-owner 10001 -g blacklist-data-1
[blacklist-data-1]
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT
[blacklist-data-2]
-A blacklist-data-2 -o cc+ -g blacklist-data-3
-A blacklist-data-2 -o cdma_rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-2 -o clat4+ -m owner --uid-owner 10001 -g blacklist-data-1
[blacklist-data-3]
-A blacklist-data-3 -o ccmni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o ccemni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o cc2mni+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-3 -o ccinet+ -m owner --uid-owner 10001 -g blacklist-data-1
[blacklist-data-4]
-A blacklist-data-4 -o seth_w+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-4 -o seth_lte+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-4 -o sipa_eth+ -m owner --uid-owner 10001 -g blacklist-data-1
-A blacklist-data-4 -o svnet0+ -m owner --uid-owner 10001 -g blacklist-data-1
)");
}

// ---- Walking a packet through the chains, as the kernel does ---------------

struct Walk {
    // Stays false both for a RETURN and for a packet that no rule decides.
    bool rejected = false;
    // Counts each -o looked at, matched or not.
    int interfaceTests = 0;
    // Counts owner matches evaluated, whether or not the uid is in range; one behind a failed -o
    // is not reached and not counted.
    int ownerMatches = 0;
};

// Knows the words the data layout uses; anything else fails the test.
class Walker {
public:
    // The first chain of the layout is where each walk starts, so layOut's order matters. Names
    // and words are copied, since the tests pass a temporary Layout that is gone after this
    // constructor.
    explicit Walker(const Layout& layout) : top_(layout.chains.front().name) {
        for (const zuv::LaidChain& chain : layout.chains) {
            for (const std::string& rule : chain.rules) {
                std::istringstream in(rule);
                std::vector<std::string> words;
                for (std::string word; in >> word;) words.push_back(word);
                chains_[chain.name].push_back(words);
            }
        }
    }

    // Follows -g as a goto: the walk moves to the named chain and never comes back to the rules
    // after it. A target that was not laid makes at() throw, which fails the test.
    Walk walk(uint32_t uid, const std::string& interface) const {
        Walk result;
        std::string current = top_;
        // Bounds the walk, so that chains leading back to each other end in a failure and not in
        // an endless loop. The deepest path in the listings above visits four chains.
        for (int hops = 0; hops < 20; ++hops) {
            std::string next;
            for (const std::vector<std::string>& w : chains_.at(current)) {
                // Words 0 and 1 are "-A" and the chain's name; the matches start at 2.
                size_t i = 2;
                bool matches = true;
                if (w[i] == "-o") {
                    ++result.interfaceTests;
                    const std::string& pattern = w[i + 1];
                    // A closing "+" compares the stem alone: "v4-+" takes "v4-wlan0" by its first
                    // three bytes, and a bare "+" has an empty stem and takes any name. Without it
                    // the whole name must be equal.
                    matches = pattern.back() == '+'
                                  ? interface.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0
                                  : interface == pattern;
                    i += 2;
                }
                if (w[i] == "-m") {
                    if (matches) {
                        ++result.ownerMatches;
                        const std::string& range = w[i + 3];
                        // A range is "first-last" with both ends included; a number with no dash
                        // is a range of one uid.
                        const size_t dash = range.find('-');
                        const uint32_t first = static_cast<uint32_t>(std::stoul(range.substr(0, dash)));
                        const uint32_t last =
                            dash == std::string::npos ? first : static_cast<uint32_t>(std::stoul(range.substr(dash + 1)));
                        matches = uid >= first && uid <= last;
                    }
                    // The four words are skipped even when the interface failed, so that i reaches
                    // the target and the length check below holds for each rule.
                    i += 4;
                }
                // Exactly the target and its argument must be left; an extra match that this walk
                // does not know would show up here.
                EXPECT_EQ(i + 2, w.size());
                if (!matches) continue;
                // RETURN ends the whole walk, not just this chain: the chains below the top are
                // entered by goto, so there is no place in the tree to return to.
                if (w[i] == "-j" && w[i + 1] == "RETURN") return result;
                if (w[i] == "-j") {
                    EXPECT_EQ(w[i + 1], "REJECT");
                    result.rejected = true;
                    return result;
                }
                EXPECT_EQ(w[i], "-g");
                next = w[i + 1];
                break;
            }
            // No rule sent the packet on, so it leaves the list without being rejected.
            if (next.empty()) return result;
            current = next;
        }
        ADD_FAILURE() << "no end to the walk";
        return result;
    }

private:
    std::string top_;
    std::map<std::string, std::vector<std::vector<std::string>>> chains_;
};

// A name each pattern matches: the stem and a digit, or the exact name.
std::string nameMatching(const std::string& pattern) {
    // "rmnet+" gives "rmnet0". The cut tunnel "v4-r_rmnet_data" already has 15 bytes, with no room
    // for a digit, and is used as it stands.
    return pattern.back() == '+' ? pattern.substr(0, pattern.size() - 1) + "0" : pattern;
}

// The uid 10002 lies between the two listed ones, so a layout that merged them into one range
// without a closer test would block it and fail here.
TEST(DefaultTableLayout, EveryMobileNameBlocksTheListedUidOnly) {
    for (bool ipv4 : {true, false}) {
        const Walker walker(zuv::layOut(BlacklistKind::Data, defaultPatterns(ipv4), {{10001, 10001}, {10003, 10003}}));
        for (const std::string& pattern : defaultPatterns(ipv4)) {
            const std::string name = nameMatching(pattern);
            EXPECT_TRUE(walker.walk(10001, name).rejected) << name;
            EXPECT_FALSE(walker.walk(10002, name).rejected) << name;
            // One owner match on the way into the tree; the tree's own after.
            EXPECT_LE(walker.walk(10002, name).ownerMatches, 3) << name;
        }
        // Without tunnels in IPv6, no pattern there takes a "v4-" name, and the same uid passes.
        EXPECT_EQ(walker.walk(10001, "v4-rmnet0").rejected, ipv4);
    }
}

// What a packet that leaves through an interface meets, in IPv4, where the
// table is longest (42 patterns): the first entry one test, wlan+ and lo two
// and three, clat over Wi-Fi 13, any other name at most the top chain's 15.
TEST(DefaultTableLayout, PacketsOfOtherInterfacesMeetFewTests) {
    const Walker walker(zuv::layOut(BlacklistKind::Data, defaultPatterns(true), {{10001, 10001}, {10003, 10003}}));
    struct Cost {
        const char* interface;
        bool rejected;
        int interfaceTests;
    };
    // Counts add up along the path. For v4-wlan0, v+ is the tenth rule of the top chain, then come
    // vsnet+, v4-+ and v4-wlan+: 13. For seth_lte0, s+ is the thirteenth, then seth_w+ and
    // seth_lte+: 15. A new entry in the default table can shift these numbers.
    const Cost costs[] = {{"rmnet0", true, 1},  {"wlan0", false, 2},      {"lo", false, 3},
                          {"eth0", false, 15},  {"tun0", false, 15},      {"v4-wlan0", false, 13},
                          {"ccmni0", true, 13}, {"v4-rmnet0", true, 14},  {"seth_lte0", true, 15}};
    for (const Cost& cost : costs) {
        const Walk walk = walker.walk(10001, cost.interface);
        EXPECT_EQ(walk.rejected, cost.rejected) << cost.interface;
        EXPECT_EQ(walk.interfaceTests, cost.interfaceTests) << cost.interface;
        // The uid is a listed one, so zero shows that the interface alone let the packet go.
        if (!cost.rejected) {
            EXPECT_EQ(walk.ownerMatches, 0) << cost.interface;
        }
    }
}

// A host's table that names what is otherwise let through at once keeps it:
// no RETURN may cut a listed name short.
TEST(HostTableLayout, NamedInterfacesAreNeverLetThroughEarly) {
    struct TableCase {
        Names patterns;
        Names blocked;
    };
    // Each table overlaps a usual early RETURN in its own way: by the same pattern, by a wider one
    // ("l+" takes lo), by "+" for everything, or by the exact name.
    const TableCase cases[] = {{{"rmnet+", "wlan+"}, {"rmnet0", "wlan0"}},
                               {{"rmnet+", "l+"}, {"lo", "lte0"}},
                               {{"rmnet+", "+"}, {"wlan0", "lo", "eth0"}},
                               {{"lo"}, {"lo"}}};
    for (const TableCase& c : cases) {
        const Walker walker(zuv::layOut(BlacklistKind::Data, c.patterns, {{10001, 10001}}));
        for (const std::string& name : c.blocked) EXPECT_TRUE(walker.walk(10001, name).rejected) << name;
    }
}

}  // namespace
