// The replace and put-back texts against the real restore tools, legacy and
// nft, IPv4 and IPv6, each test in a fresh network namespace: what a commit
// leaves is checked as "-S" lists it, and a put-back must give back the
// listing from before, byte for byte.
#include "netns.h"
#include "replace/layout.h"
#include "replace/restore_text.h"
#include "replace/saved_blacklist.h"
#include "replace/uid_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Lines = std::vector<std::string>;

// One family's tools of one backend.
struct Tools {
    std::string name;  // "iptables_legacy", "ip6tables_nft", ...
    FamilyTools family;
    bool ipv6;
};

void PrintTo(const Tools& tools, std::ostream* out) { *out << tools.name; }

// Every backend's IPv4 tools.
std::vector<Tools> ipv4Tools() {
    std::vector<Tools> all;
    for (const Backend& backend : realBackends()) all.push_back({"iptables_" + backend.name, backend.ipv4, false});
    return all;
}

// Every backend's IPv4 tools, then every backend's IPv6 tools.
std::vector<Tools> allTools() {
    std::vector<Tools> all = ipv4Tools();
    for (const Backend& backend : realBackends()) all.push_back({"ip6tables_" + backend.name, backend.ipv6, true});
    return all;
}

const Lines kPolicies = {"-P INPUT ACCEPT", "-P FORWARD ACCEPT", "-P OUTPUT ACCEPT"};

Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// "10001|10003|10005|10007|10009": a full leaf and one more.
const Lines kFiveUidsChains = {"-N blacklist-data", "-N blacklist-data-1", "-N blacklist-data-2",
                               "-N blacklist-data-3"};
const Lines kFiveUidsRules = {
    "-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10009 -g blacklist-data-1",
    "-A blacklist-data -o wlan+ -j RETURN",
    "-A blacklist-data -o lo -j RETURN",
    "-A blacklist-data -o v4-rmnet+ -m owner --uid-owner 10001-10009 -g blacklist-data-1",
    "-A blacklist-data-1 -m owner --uid-owner 10001-10007 -g blacklist-data-2",
    "-A blacklist-data-1 -g blacklist-data-3",
    "-A blacklist-data-2 -m owner --uid-owner 10001 -j REJECT --reject-with icmp-port-unreachable",
    "-A blacklist-data-2 -m owner --uid-owner 10003 -j REJECT --reject-with icmp-port-unreachable",
    "-A blacklist-data-2 -m owner --uid-owner 10005 -j REJECT --reject-with icmp-port-unreachable",
    "-A blacklist-data-2 -m owner --uid-owner 10007 -j REJECT --reject-with icmp-port-unreachable",
    "-A blacklist-data-3 -m owner --uid-owner 10009 -j REJECT --reject-with icmp-port-unreachable",
};
const char* const kFiveUids = "10001|10003|10005|10007|10009";

class ReplaceOnRealTools : public ::testing::TestWithParam<Tools> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        const FamilyTools& tools = GetParam().family;
        for (const std::string& path : {tools.tool, tools.restore, tools.save}) {
            ASSERT_EQ(access(path.c_str(), X_OK), 0) << path << " missing";
        }
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
    }

    void TearDown() override { inside_.reset(); }

    void tool(const Lines& args) {
        Lines argv = {GetParam().family.tool, "-w"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramResult run = runProgram(argv);
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }

    // What the orchestration reads before it commits.
    zuv::SavedBlacklist read(const char* chain) {
        const ProgramResult run = runProgram({GetParam().family.save, "-t", "filter"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return zuv::readSavedBlacklist(run.output, chain);
    }

    // The text goes in on standard input, as the library will feed it.
    ProgramResult restore(const std::string& text) {
        char path[] = "/tmp/zuv-restore-text-XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd < 0) return {-1, "mkstemp failed"};
        FILE* file = fdopen(fd, "w");
        fputs(text.c_str(), file);
        fclose(file);
        const ProgramResult run =
            runProgram({"/bin/sh", "-c", "exec " + GetParam().family.restore + " --noflush -w < " + path});
        unlink(path);
        return run;
    }

    // Lays the list out, commits the replacement, and returns what to put back.
    std::string replace(zuv::BlacklistKind kind, const char* list) {
        const zuv::UidCheck check = zuv::checkUidList(list);
        EXPECT_TRUE(check.ok) << check.badField;
        // One interface, and in IPv4 its 464xlat tunnel.
        const Lines interfaces =
            GetParam().ipv6 ? Lines{"rmnet+"} : Lines{"rmnet+", "v4-rmnet+"};
        const zuv::Layout layout = zuv::layOut(kind, interfaces, zuv::mergeRanges(check.uids));
        const zuv::SavedBlacklist before = read(zuv::chainOf(kind));
        const std::string text = zuv::replaceText(layout, before);
        const ProgramResult run = restore(text);
        EXPECT_EQ(run.exitCode, 0) << run.output << "\n" << text;
        return zuv::putBackText(layout, before);
    }

    // The listing with the reject reply the family's REJECT prints; IPv6
    // tests no 464xlat tunnel.
    Lines expected(const Lines& lines) const {
        Lines out;
        for (std::string line : lines) {
            if (GetParam().ipv6 && line.find(" -o v4-") != std::string::npos) continue;
            const std::string v4 = "icmp-port-unreachable";
            const size_t at = line.find(v4);
            if (GetParam().ipv6 && at != std::string::npos) line.replace(at, v4.size(), "icmp6-port-unreachable");
            out.push_back(line);
        }
        return out;
    }

    Lines listing() { return listRules(GetParam().family.tool); }

    // Replaces, checks the listing, puts back and checks nothing changed.
    void replaceAndPutBack(zuv::BlacklistKind kind, const char* list, const Lines& after) {
        const Lines before = listing();
        const std::string putBack = replace(kind, list);
        EXPECT_EQ(listing(), expected(after));
        const ProgramResult run = restore(putBack);
        EXPECT_EQ(run.exitCode, 0) << run.output << "\n" << putBack;
        EXPECT_EQ(listing(), before);
    }

    PrivateToolLock lock_;
    std::unique_ptr<FreshNamespace> inside_;
};

TEST_P(ReplaceOnRealTools, FreshTable) {
    replaceAndPutBack(zuv::BlacklistKind::Data, kFiveUids,
                      concat({kPolicies, kFiveUidsChains, {"-A OUTPUT -j blacklist-data"}, kFiveUidsRules}));
}

TEST_P(ReplaceOnRealTools, EmptyListOnFreshTable) {
    replaceAndPutBack(zuv::BlacklistKind::Data, "",
                      concat({kPolicies, {"-N blacklist-data", "-A OUTPUT -j blacklist-data"}}));
}

// The stale sub-chains 4 to 7 of the longer list are flushed and removed.
TEST_P(ReplaceOnRealTools, OverALargerLayout) {
    replace(zuv::BlacklistKind::Data, "1|3|5|7|9|11|13|15|17|19|21|23|25|27|29|31|33|35");
    // Policies, 8 chains, the jump, 4 top rules (3 in IPv6), 4 + 2 interior,
    // 18 leaf rules.
    ASSERT_EQ(listing().size(), 3u + 8u + 1u + (GetParam().ipv6 ? 3u : 4u) + 4u + 2u + 18u);
    replaceAndPutBack(zuv::BlacklistKind::Data, kFiveUids,
                      concat({kPolicies, kFiveUidsChains, {"-A OUTPUT -j blacklist-data"}, kFiveUidsRules}));
}

TEST_P(ReplaceOnRealTools, EmptyListOverALayout) {
    replace(zuv::BlacklistKind::Data, kFiveUids);
    replaceAndPutBack(zuv::BlacklistKind::Data, "",
                      concat({kPolicies, {"-N blacklist-data", "-A OUTPUT -j blacklist-data"}}));
}

// The first path's chain, hooked three times between other rules: the first
// jump stays, the rules go, and put-back restores the jumps at their places.
TEST_P(ReplaceOnRealTools, OverOneRulePerUidHookedThrice) {
    tool({"-N", "blacklist-data"});
    tool({"-A", "OUTPUT", "-j", "blacklist-data"});
    tool({"-A", "OUTPUT", "-o", "lo", "-j", "ACCEPT"});
    tool({"-A", "OUTPUT", "-j", "blacklist-data"});
    tool({"-A", "OUTPUT", "-o", "wlan0", "-j", "ACCEPT"});
    tool({"-A", "OUTPUT", "-j", "blacklist-data"});
    tool({"-A", "blacklist-data", "-m", "owner", "--uid-owner", "10001", "-o", "rmnet+", "-j", "REJECT"});
    tool({"-A", "blacklist-data", "-m", "owner", "--uid-owner", "10001", "-o", "pdp+", "-j", "REJECT"});
    replaceAndPutBack(zuv::BlacklistKind::Data, kFiveUids,
                      concat({kPolicies, kFiveUidsChains,
                              {"-A OUTPUT -j blacklist-data", "-A OUTPUT -o lo -j ACCEPT", "-A OUTPUT -o wlan0 -j ACCEPT"},
                              kFiveUidsRules}));
}

// Chains of other owners stay as they are, the other blacklist included.
TEST_P(ReplaceOnRealTools, LeavesOtherChainsAlone) {
    tool({"-N", "blacklist-datax"});
    tool({"-N", "blacklist-mms"});
    tool({"-A", "OUTPUT", "-j", "blacklist-mms"});
    tool({"-A", "blacklist-datax", "-j", "RETURN"});
    replaceAndPutBack(zuv::BlacklistKind::Data, "10001",
                      concat({kPolicies,
                              {"-N blacklist-data", "-N blacklist-data-1", "-N blacklist-datax", "-N blacklist-mms",
                               "-A OUTPUT -j blacklist-data", "-A OUTPUT -j blacklist-mms",
                               "-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1",
                               "-A blacklist-data -o wlan+ -j RETURN",
                               "-A blacklist-data -o lo -j RETURN",
                               "-A blacklist-data -o v4-rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1",
                               "-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT --reject-with "
                               "icmp-port-unreachable",
                               "-A blacklist-datax -j RETURN"}}));
}

// MMS is IPv4 only: its cases run on the IPv4 tools alone.
class MmsOnRealTools : public ReplaceOnRealTools {};

TEST_P(MmsOnRealTools, MmsRangeOverDoubledJump) {
    tool({"-N", "blacklist-mms"});
    tool({"-A", "OUTPUT", "-j", "blacklist-mms"});
    tool({"-A", "OUTPUT", "-j", "blacklist-mms"});
    replaceAndPutBack(zuv::BlacklistKind::Mms, "10002|10000|10001|10005",
                      concat({kPolicies,
                              {"-N blacklist-mms", "-N blacklist-mms-1", "-A OUTPUT -j blacklist-mms",
                               "-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10000-10005 -g blacklist-mms-1",
                               "-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10000-10005 -g blacklist-mms-1",
                               "-A blacklist-mms-1 -m owner --uid-owner 10000-10002 -j DROP",
                               "-A blacklist-mms-1 -m owner --uid-owner 10005 -j DROP"}}));
}

// 10,000 alternating uids (about 3,300 chains) in one commit, over a layout
// of 9,999, and back.
TEST_P(ReplaceOnRealTools, LongListReplacesAndPutsBack) {
    std::string shorter;
    std::string longer;
    for (int i = 0; i < 10000; ++i) {
        const std::string uid = std::to_string(100000 + 2 * i);
        if (i > 0) longer += "|";
        longer += uid;
        if (i == 5000) continue;
        if (!shorter.empty()) shorter += "|";
        shorter += uid;
    }
    replace(zuv::BlacklistKind::Data, shorter.c_str());
    const Lines before = listing();
    const std::string putBack = replace(zuv::BlacklistKind::Data, longer.c_str());
    const zuv::SavedBlacklist after = read("blacklist-data");
    EXPECT_EQ(after.jumpPositions, (std::vector<int>{1}));
    // The top chain's rules (3 in IPv6), one per uid, one per sub-chain below
    // the root.
    EXPECT_EQ(after.rules.size(), (GetParam().ipv6 ? 3u : 4u) + 10000u + after.chains.size() - 2u);
    const ProgramResult run = restore(putBack);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(listing(), before);
}

std::string toolsName(const ::testing::TestParamInfo<Tools>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tools, ReplaceOnRealTools, ::testing::ValuesIn(allTools()), toolsName);
// MMS has no IPv6 chain.
INSTANTIATE_TEST_SUITE_P(Tools, MmsOnRealTools, ::testing::ValuesIn(ipv4Tools()), toolsName);

}  // namespace
}  // namespace zuv_test
