// The library against the real iptables, legacy and nft backends, each test
// in a fresh network namespace: after every call the whole filter table, as
// "iptables -S" lists it, must be exactly what the blacklists promise.
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Lines = std::vector<std::string>;

ino_t netnsInode() {
    struct stat st {};
    return stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

// The namespace the process started in, where no firewall tool may ever run.
const ino_t kStartingNetns = netnsInode();

const Lines kPolicies = {"-P INPUT ACCEPT", "-P FORWARD ACCEPT", "-P OUTPUT ACCEPT"};

Lines mmsRules(const std::string& uid) {
    return {"-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner " + uid + " -j DROP",
            "-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner " + uid + " -j DROP"};
}

Lines dataRules(const std::string& uid) {
    Lines rules;
    for (const char* pattern : {"rmnet+", "pdp+", "ppp+", "uwbr+", "wimax+", "vsnet+", "ccmni+", "usb+"}) {
        rules.push_back("-A blacklist-data -o " + std::string(pattern) + " -m owner --uid-owner " + uid +
                        " -j REJECT --reject-with icmp-port-unreachable");
    }
    return rules;
}

// The pieces of a listing in the order the tool prints them: policies, user
// chains by name, then the rules of INPUT, FORWARD, OUTPUT and of the user
// chains by name.
Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class RealFirewall : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
        ASSERT_NE(netnsInode(), kStartingNetns) << "still in the namespace the tests started in";
        const std::string& ip6tables = GetParam().ipv6.tool;
        ASSERT_EQ(access(ip6tables.c_str(), X_OK), 0) << ip6tables << " missing";
        tools_.tools(GetParam());
        ASSERT_NE(initZuvDataCtl(), nullptr);
        log_.clear();
    }

    void TearDown() override { inside_.reset(); }

    // Runs the backend's IPv4 tool directly, to set up a state the test needs.
    void iptables(const Lines& args) {
        Lines argv = {GetParam().ipv4.tool, "-w"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramResult run = runProgram(argv);
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }

    Lines listing() { return listRules(GetParam().ipv4.tool); }

    static int mms(std::string uids) { return enableMms(uids.data()); }
    static int data(std::string uids) { return enableData(uids.data()); }

    // The preparation's own lines of everything logged since the last call.
    Lines takePrepareLines() {
        Lines prepare;
        for (const LogEntry& entry : log_.lines()) {
            if (entry.text.rfind("prepare ", 0) == 0) {
                prepare.push_back(std::to_string(entry.priority) + " " + entry.text);
            }
        }
        log_.clear();
        return prepare;
    }

    LogCapture log_;
    PrivateToolLock lock_;
    std::unique_ptr<FreshNamespace> inside_;
    LibrarySettings tools_;
};

TEST_P(RealFirewall, FreshFirewallGetsChainJumpAndRules) {
    ASSERT_EQ(mms("10001|10002"), 1);
    EXPECT_EQ(listing(), concat({kPolicies, {"-N blacklist-mms", "-A OUTPUT -j blacklist-mms"}, mmsRules("10001"),
                                 mmsRules("10002")}));
    // Creating the chain works, removing a jump that is not there yet fails.
    EXPECT_EQ(takePrepareLines(), (Lines{"6 prepare add res: 0", "6 prepare remove res: 1"}));
}

TEST_P(RealFirewall, SecondCallReplacesTheList) {
    ASSERT_EQ(data("10001|10002"), 1);
    EXPECT_EQ(listing(), concat({kPolicies, {"-N blacklist-data", "-A OUTPUT -j blacklist-data"}, dataRules("10001"),
                                 dataRules("10002")}));
    takePrepareLines();

    ASSERT_EQ(data("10003"), 1);
    EXPECT_EQ(listing(), concat({kPolicies, {"-N blacklist-data", "-A OUTPUT -j blacklist-data"}, dataRules("10003")}));
    // Now the chain exists, and so does the jump to remove.
    EXPECT_EQ(takePrepareLines(), (Lines{"6 prepare add res: 1", "6 prepare remove res: 0"}));
}

TEST_P(RealFirewall, BothChainsAtOnceAndEachCallMovesItsJumpLast) {
    ASSERT_EQ(mms("10001"), 1);
    ASSERT_EQ(data("10002|10003"), 1);
    Lines chains = {"-N blacklist-data", "-N blacklist-mms"};
    EXPECT_EQ(listing(), concat({kPolicies, chains, {"-A OUTPUT -j blacklist-mms", "-A OUTPUT -j blacklist-data"},
                                 dataRules("10002"), dataRules("10003"), mmsRules("10001")}));

    ASSERT_EQ(mms("10004"), 1);
    EXPECT_EQ(listing(), concat({kPolicies, chains, {"-A OUTPUT -j blacklist-data", "-A OUTPUT -j blacklist-mms"},
                                 dataRules("10002"), dataRules("10003"), mmsRules("10004")}));
}

TEST_P(RealFirewall, EmptyListLiftsEveryBlockButKeepsTheHookedChain) {
    ASSERT_EQ(mms("10001"), 1);
    ASSERT_EQ(data("10001"), 1);
    ASSERT_EQ(mms(""), 1);
    ASSERT_EQ(data("|"), 1);
    EXPECT_EQ(listing(), concat({kPolicies, {"-N blacklist-data", "-N blacklist-mms"},
                                 {"-A OUTPUT -j blacklist-mms", "-A OUTPUT -j blacklist-data"}}));
}

TEST_P(RealFirewall, DoubleJumpLosesTheFirstAndGainsOneAtTheEnd) {
    iptables({"-N", "blacklist-mms"});
    iptables({"-A", "OUTPUT", "-j", "blacklist-mms"});
    iptables({"-A", "OUTPUT", "-d", "192.0.2.1/32", "-j", "ACCEPT"});
    iptables({"-A", "OUTPUT", "-j", "blacklist-mms"});
    iptables({"-A", "blacklist-mms", "-d", "192.0.2.9/32", "-j", "DROP"});

    ASSERT_EQ(mms("10001"), 1);
    EXPECT_EQ(listing(), concat({kPolicies, {"-N blacklist-mms"},
                                 {"-A OUTPUT -d 192.0.2.1/32 -j ACCEPT", "-A OUTPUT -j blacklist-mms",
                                  "-A OUTPUT -j blacklist-mms"},
                                 mmsRules("10001")}));
}

TEST_P(RealFirewall, ForeignRulesAndChainsStay) {
    iptables({"-N", "blacklist-data"});
    iptables({"-A", "OUTPUT", "-j", "blacklist-data"});
    iptables({"-A", "OUTPUT", "-d", "192.0.2.1/32", "-j", "ACCEPT"});
    iptables({"-N", "other"});
    iptables({"-A", "other", "-d", "198.51.100.1/32", "-j", "DROP"});
    iptables({"-A", "INPUT", "-s", "198.51.100.2/32", "-j", "DROP"});

    ASSERT_EQ(data("10001"), 1);
    EXPECT_EQ(listing(), concat({kPolicies, {"-N blacklist-data", "-N other"},
                                 {"-A INPUT -s 198.51.100.2/32 -j DROP", "-A OUTPUT -d 192.0.2.1/32 -j ACCEPT",
                                  "-A OUTPUT -j blacklist-data"},
                                 dataRules("10001"), {"-A other -d 198.51.100.1/32 -j DROP"}}));
}

// The tool refuses a uid it cannot resolve: the call reports failure and the
// rules appended before it stay, nothing after it is tried.
TEST_P(RealFirewall, RuleTheToolRefusesStopsTheCallAndKeepsEarlierRules) {
    ASSERT_EQ(data("10001|zuv-no-such-user|10003"), 0);
    EXPECT_EQ(listing(), concat({kPolicies, {"-N blacklist-data", "-A OUTPUT -j blacklist-data"}, dataRules("10001")}));
    Lines errors;
    for (const LogEntry& entry : log_.lines()) {
        if (entry.text.rfind("enableData run cmd", 0) == 0) errors.push_back(entry.text);
    }
    EXPECT_EQ(errors, (Lines{"enableData run cmd: -A blacklist-data -m owner --uid-owner zuv-no-such-user -o rmnet+ "
                             "-j REJECT, with res:1"}));
}

// The one runner entry that reaches the IPv6 tool: the same command, with
// the lock-wait option, in both families.
TEST_P(RealFirewall, IpxtablesCommandChangesBothFamilies) {
    DataCtl* ctl = initZuvDataCtl();
    ASSERT_EQ(ctl->runIpxtablesCmd("-N other"), 0);
    Lines expected = concat({kPolicies, {"-N other"}});
    EXPECT_EQ(listing(), expected);
    EXPECT_EQ(listRules(GetParam().ipv6.tool), expected);
    EXPECT_EQ(ctl->runIpxtablesCmd("-N other"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, RealFirewall, ::testing::ValuesIn(realBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv_test
