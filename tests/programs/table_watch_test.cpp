// The keeper's table watch, piece by piece: which kernel interface a tool
// says it drives, the fingerprint of an x_tables filter table read straight
// from the kernel (the real legacy tools in a private namespace), and the
// nf_tables notifications (the real nft tools likewise). Where the kernel
// does not give the interface (qemu's user mode), those cases skip.
#include "families.h"
#include "netns.h"
#include "table_watch_nft.h"
#include "table_watch_xtables.h"
#include "tool_kind.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace zuvkeeper {
namespace {

using zuv_test::runTool;

struct VersionLine {
    const char* line;
    ToolKind kind;
};

TEST(ToolKindLine, TheToolsOwnWordsDecide) {
    // A backend named in parentheses decides. With none, a version written as v and digits means
    // x_tables, so "iptables v1.4.20" is Xtables, while "iptables version 1.8", lacking that form,
    // stays Unknown. Words in parentheses that name neither backend are Unknown too, not taken for
    // an old tool.
    const VersionLine lines[] = {
        {"iptables v1.8.9 (nf_tables)", ToolKind::Nftables},
        {"ip6tables v1.8.9 (nf_tables)", ToolKind::Nftables},
        {"iptables v1.8.9 (legacy)", ToolKind::Xtables},
        {"iptables v1.4.20", ToolKind::Xtables},  // from before nf_tables: x_tables only
        {"ip6tables v1.4.20", ToolKind::Xtables},
        {"iptables v1.8.9 (something else)", ToolKind::Unknown},
        {"iptables version 1.8", ToolKind::Unknown},
        {"usage: iptables", ToolKind::Unknown},
        {"", ToolKind::Unknown},
    };
    for (const VersionLine& v : lines) {
        EXPECT_EQ(kindOfVersionLine(v.line), v.kind) << v.line;
    }
}

// The answer's line has two uses: the tool's own version line when its kind is known, and the
// reason when it is not.
TEST(AskToolKind, AsksTheToolAndSaysWhyWhenItCannot) {
    struct Case {
        std::string tool;
        ToolKind kind;
        const char* line;
    };
    // /bin/echo stands for a program that succeeds without being the tool: it prints back the -V
    // it was asked with, which is why "-V" is quoted in the reason. A path that cannot be run
    // shows up as exit code 127.
    const Case cases[] = {
        {"/usr/sbin/iptables-legacy", ToolKind::Xtables, "iptables v1.8.9 (legacy)"},
        {"/usr/sbin/ip6tables-nft", ToolKind::Nftables, "ip6tables v1.8.9 (nf_tables)"},
        {"/bin/false", ToolKind::Unknown, "it exited 1"},
        {"/nonexistent/iptables", ToolKind::Unknown, "it exited 127"},
        {"/bin/echo", ToolKind::Unknown, "no version in \"-V\""},
    };
    for (const Case& c : cases) {
        ToolAnswer answer = askToolKind(c.tool, 5000);
        EXPECT_EQ(answer.kind, c.kind) << c.tool;
        EXPECT_EQ(answer.line, c.line) << c.tool;
    }
}

// Sends one-byte UDP datagrams over loopback from the calling thread's namespace, so that each
// passes the OUTPUT rules there. Nobody needs to receive them, so the result of sendto is ignored.
void sendTraffic(int count) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        (void)sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

// Runs each test inside a network namespace of its own, so that the real tools change no table of
// the host.
class InPrivateNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ASSERT_TRUE(ns.ok());
        inside = std::make_unique<zuv_test::InsideNamespace>(ns);
        ASSERT_TRUE(inside->ok());
        // A new namespace starts with its loopback down, and sendTraffic needs it up for its
        // datagrams to be routed.
        ASSERT_TRUE(zuv_test::ip({"link", "set", "lo", "up"}));
    }
    // Leaves the namespace before ns is destroyed. This also runs when SetUp stopped early; inside
    // is then still null and the reset does nothing.
    void TearDown() override { inside.reset(); }

    zuv_test::NetNamespace ns;
    std::unique_ptr<zuv_test::InsideNamespace> inside;
};

// One step on the table, and whether the fingerprint must change with it.
struct Step {
    const char* name;
    std::vector<std::string> args;  // of iptables-legacy, after -w; empty: traffic
    // Measured against the step before, not against the table at the start.
    bool changes;
};

class XtablesFingerprint : public InPrivateNamespace {
protected:
    // Makes a new reader for each call, so nothing is carried over from an earlier read. A failed
    // read returns 0 and leaves its reason in unavailable, which callers must look at before they
    // compare values.
    uint64_t read(bool ipv6) {
        XtablesReader reader(ipv6);
        uint64_t value = 0;
        std::string why;
        if (!reader.read(&value, &why)) {
            unavailable = why;
            return 0;
        }
        return value;
    }
    std::string unavailable;
};

TEST_F(XtablesFingerprint, ChangesWithWhatTheBlockDependsOnAlone) {
    const std::string tool = "/usr/sbin/iptables-legacy";
    // Our chain hooked first, a netd-like bandwidth chain after it, a chain
    // that only INPUT reaches.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-N", "blacklist-data"},
             {"-A", "blacklist-data", "-o", "rmnet+", "-m", "owner", "--uid-owner", "20001", "-j", "REJECT"},
             {"-A", "OUTPUT", "-j", "blacklist-data"},
             {"-N", "bw_OUTPUT"},
             {"-A", "bw_OUTPUT", "-m", "quota", "--quota", "100000000"},
             {"-A", "bw_OUTPUT", "-m", "limit", "--limit", "5/s"},
             {"-A", "bw_OUTPUT", "-m", "statistic", "--mode", "nth", "--every", "3", "--packet", "0"},
             {"-A", "OUTPUT", "-j", "bw_OUTPUT"},
             {"-N", "in_only"},
             {"-A", "INPUT", "-j", "in_only"},
         }) {
        // The quota, limit and statistic matches keep running state that moves with packets. They
        // are laid so that the traffic step would expose a fingerprint that took this state in.
        ASSERT_TRUE(runTool(tool, args));
    }
    uint64_t before = read(false);
    // Only the first read may skip the test. Once the interface has answered, a later failure is
    // an error.
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    // The steps build on each other, so their order matters: "-D OUTPUT 1" removes the ACCEPT
    // inserted just before it. Once the jump is deleted, nothing reaches blacklist-data, yet
    // flushing it must still count, as must the new blacklist-mms. The chain named unreached must
    // not: an unhooked chain matters only when it is one of ours.
    const Step steps[] = {
        {"traffic through every rule", {}, false},
        {"counters zeroed", {"-Z"}, false},
        {"a rule in INPUT", {"-A", "INPUT", "-j", "ACCEPT"}, false},
        {"a rule in a chain only INPUT reaches", {"-A", "in_only", "-j", "DROP"}, false},
        {"a chain nothing reaches", {"-N", "unreached"}, false},
        {"a rule in a chain OUTPUT reaches", {"-A", "bw_OUTPUT", "-j", "RETURN"}, true},
        {"a rule of ours replaced in place",
         {"-R", "blacklist-data", "1", "-o", "rmnet+", "-m", "owner", "--uid-owner", "20002", "-j", "REJECT"}, true},
        {"ACCEPT above the jump", {"-I", "OUTPUT", "1", "-j", "ACCEPT"}, true},
        {"that ACCEPT gone again", {"-D", "OUTPUT", "1"}, true},
        {"the jump deleted", {"-D", "OUTPUT", "-j", "blacklist-data"}, true},
        {"a chain of ours that nothing reaches yet", {"-N", "blacklist-mms"}, true},
        {"a rule in it", {"-A", "blacklist-mms", "-j", "DROP"}, true},
        {"our chain flushed", {"-F", "blacklist-data"}, true},
    };
    for (const Step& step : steps) {
        // 2000 datagrams of 29 bytes with their headers come to 58,000 bytes, far below the quota
        // of 100,000,000, so the quota rule keeps matching and counting throughout.
        if (step.args.empty()) {
            sendTraffic(2000);
        } else {
            ASSERT_TRUE(runTool(tool, step.args)) << step.name;
        }
        uint64_t after = read(false);
        // Without this check, the 0 of a failed read would pass for a changed fingerprint.
        ASSERT_EQ(unavailable, "");
        EXPECT_EQ(after != before, step.changes) << step.name;
        // Each step is judged on its own: taking the ACCEPT out again must count as a change,
        // although it brings back an earlier table.
        before = after;
    }
}

TEST_F(XtablesFingerprint, IPv6TableToo) {
    const std::string tool = "/usr/sbin/ip6tables-legacy";
    ASSERT_TRUE(runTool(tool, {"-N", "blacklist-data"}));
    ASSERT_TRUE(runTool(tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
    uint64_t before = read(true);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    ASSERT_TRUE(runTool(tool, {"-A", "INPUT", "-j", "ACCEPT"}));
    // The INPUT rule must leave the fingerprint as it was, so before still serves as the base for
    // the OUTPUT rule below.
    EXPECT_EQ(read(true), before);
    ASSERT_TRUE(runTool(tool, {"-I", "OUTPUT", "1", "-j", "ACCEPT"}));
    EXPECT_NE(read(true), before);
}

class NftNotifications : public InPrivateNamespace {};

TEST_F(NftNotifications, ChangesOfTheFilterTablesAloneCount) {
    // A netlink socket belongs to the namespace it is created in, so this is made in the test
    // body, after SetUp has entered the private one, and before the first step whose notifications
    // it must hear.
    NftEvents events;
    if (events.fd() < 0) GTEST_SKIP() << events.why();
    EXPECT_EQ(events.drain(), NftEvents::Drained::Quiet);
    // Traffic comes after the quota rule, so that counting alone is shown to be quiet. The mangle
    // step uses the same tool and chain name as the filter steps, so only the table can tell them
    // apart.
    const struct {
        const char* name;
        std::string tool;
        std::vector<std::string> args;  // empty: traffic
        NftEvents::Drained drained;
    } steps[] = {
        {"a chain in IPv4's filter", "/usr/sbin/iptables-nft", {"-N", "blacklist-data"},
         NftEvents::Drained::Changed},
        {"the jump", "/usr/sbin/iptables-nft", {"-A", "OUTPUT", "-j", "blacklist-data"}, NftEvents::Drained::Changed},
        {"a counting rule", "/usr/sbin/iptables-nft", {"-A", "OUTPUT", "-m", "quota", "--quota", "100000000"},
         NftEvents::Drained::Changed},
        {"traffic", "", {}, NftEvents::Drained::Quiet},
        {"IPv6's filter", "/usr/sbin/ip6tables-nft", {"-I", "OUTPUT", "1", "-j", "ACCEPT"},
         NftEvents::Drained::Changed},
        {"another table", "/usr/sbin/iptables-nft", {"-t", "mangle", "-A", "OUTPUT", "-j", "ACCEPT"},
         NftEvents::Drained::Quiet},
        {"a listing", "/usr/sbin/iptables-nft", {"-S"}, NftEvents::Drained::Quiet},
    };
    for (const auto& step : steps) {
        if (step.args.empty()) {
            sendTraffic(2000);
        } else {
            ASSERT_TRUE(runTool(step.tool, step.args)) << step.name;
        }
        // Draining also empties the socket for the next step. A notification left behind would
        // make a following Quiet step report Changed.
        EXPECT_EQ(events.drain(), step.drained) << step.name;
    }
}

}  // namespace
}  // namespace zuvkeeper
