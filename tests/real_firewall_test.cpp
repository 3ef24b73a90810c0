// The library against the real iptables, legacy and nft backends, each test
// in a fresh network namespace: after every call the whole filter table, as
// "iptables -S" lists it, must be exactly what the blacklists promise.
#include "child_capture.h"
#include "log_capture.h"
#include "private_netns.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Lines = std::vector<std::string>;

struct Backend {
    const char* name;
    const char* iptables;
    const char* ip6tables;
};

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

const Backend kBackends[] = {
    {"legacy", "/usr/sbin/iptables-legacy", "/usr/sbin/ip6tables-legacy"},
    {"nft", "/usr/sbin/iptables-nft", "/usr/sbin/ip6tables-nft"},
};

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
// chains by name, then the rules chain by chain (OUTPUT first).
Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class RealFirewall : public PrivateNetnsTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        PrivateNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(access(GetParam().iptables, X_OK), 0) << GetParam().iptables << " missing";
        DataCtl::IPTABLES_PATH = GetParam().iptables;
        DataCtl::IP6TABLES_PATH = GetParam().ip6tables;
        ASSERT_NE(initZuvDataCtl(), nullptr);
        log_.clear();
    }

    // Runs the backend's IPv4 tool directly, to set up a state the test needs.
    void iptables(const Lines& args) {
        Lines argv = {GetParam().iptables, "-w"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildResult run = runCapture(argv);
        ASSERT_TRUE(run.started) << run.out;
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }

    Lines listing() {
        ChildResult run = runCapture({GetParam().iptables, "-w", "-S"});
        EXPECT_TRUE(run.started) << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return splitLines(run.out);
    }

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

// The errno of one UDP datagram sent by a process of that uid to the
// address (port 9), 0 when it went out; 255 when the child could not become
// that uid.
int sendAs(uid_t uid, const char* address) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(255);
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        if (fd < 0 || inet_pton(AF_INET, address, &to.sin_addr) != 1) _exit(255);
        bool sent = sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
        _exit(sent ? 0 : errno & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
    return WEXITSTATUS(status);
}

// The rules really stop the packets: a blocked uid can no longer send
// through an interface matching a mobile pattern, but still through any
// other; other uids are untouched; an empty list lets it through again.
TEST_P(RealFirewall, BlockedUidCannotSendThroughMobileInterfacesOnly) {
    for (const Lines& ip : {Lines{"link", "add", "rmnet0", "type", "veth", "peer", "name", "peer0"},
                            Lines{"addr", "add", "192.0.2.1/24", "dev", "rmnet0"}, Lines{"link", "set", "rmnet0", "up"},
                            Lines{"link", "set", "peer0", "up"},
                            Lines{"link", "add", "wlan0", "type", "veth", "peer", "name", "peer1"},
                            Lines{"addr", "add", "198.51.100.1/24", "dev", "wlan0"}, Lines{"link", "set", "wlan0", "up"},
                            Lines{"link", "set", "peer1", "up"}}) {
        Lines argv = {"/bin/ip"};
        argv.insert(argv.end(), ip.begin(), ip.end());
        ChildResult run = runCapture(argv);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    ASSERT_EQ(sendAs(10001, "192.0.2.2"), 0) << "the interfaces do not carry traffic even before any block";

    ASSERT_EQ(data("10001"), 1);
    EXPECT_EQ(sendAs(10001, "192.0.2.2"), EPERM);
    EXPECT_EQ(sendAs(10001, "198.51.100.2"), 0);
    EXPECT_EQ(sendAs(10002, "192.0.2.2"), 0);

    ASSERT_EQ(data(""), 1);
    EXPECT_EQ(sendAs(10001, "192.0.2.2"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, RealFirewall, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv_test
