// Real packets, IPv4 and IPv6, against the trees replaceDataBlacklist lays
// with the real tools. The test thread is in a private "device" namespace
// whose uplinks rmnet0 (matches rmnet+) and wlan0 (matches no pattern) are
// veth pairs into a private "network" namespace, where sockets receive.
#include "child_capture.h"
#include "families.h"
#include "log_capture.h"
#include "netns.h"
#include "replace_caller.h"
#include "tool_wrappers.h"
#include "uplinks.h"
#include "zuv_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

constexpr uint16_t kPort = 9999;

// Listed: 20001 sits in the first leaf, 20009 in the last one, which its
// parent enters with a bare goto. Not listed: 20002 and 20010 fall in gaps
// inside the listed span, 40000 outside it.
const char kListed[] = "20001|20003|20005|20007|20009|30000";

enum class Ip { V4, V6 };
const char* nameOf(Ip ip) { return ip == Ip::V4 ? "IPv4" : "IPv6"; }

class ReplaceTraffic : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ASSERT_TRUE(device.ok() && network.ok());
        inside = std::make_unique<InsideNamespace>(device);
        ASSERT_TRUE(inside->ok());
        tools.tools(GetParam());
        ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
        for (const Uplink& link : {kMobile, kWifi}) {
            ASSERT_TRUE(addUplink(network, link));
            for (Ip family : {Ip::V4, Ip::V6}) {
                int fd = receiverIn(network, farAddress(link, family), kPort);
                ASSERT_GE(fd, 0);
                receivers[key(link, family)] = fd;
            }
        }
    }

    void TearDown() override {
        for (const auto& receiver : receivers) close(receiver.second);
        inside.reset();
    }

    static std::string farAddress(const Uplink& link, Ip family) { return family == Ip::V4 ? link.farV4 : link.farV6; }
    static std::string key(const Uplink& link, Ip family) { return std::string(link.name) + nameOf(family); }

    struct Outcome {
        int sendErrno;
        std::string received;
    };

    // Sends as uid over the uplink and tells what the far end got: the
    // payload, or "" when nothing came within the wait.
    Outcome sendOver(const Uplink& link, Ip family, uid_t uid) {
        static int serial = 0;
        std::string payload = "uid " + std::to_string(uid) + " #" + std::to_string(++serial);
        Outcome outcome{sendAs(uid, farAddress(link, family), kPort, payload), ""};
        // A datagram the kernel took arrives at once over the veth; a refused
        // one never does, so its wait is kept short.
        pollfd pfd{receivers[key(link, family)], POLLIN, 0};
        if (poll(&pfd, 1, outcome.sendErrno == 0 ? 5000 : 200) == 1) {
            char buf[256];
            ssize_t got = recv(pfd.fd, buf, sizeof buf, 0);
            if (got > 0) outcome.received.assign(buf, static_cast<size_t>(got));
        }
        if (outcome.sendErrno == 0) {
            EXPECT_EQ(outcome.received, payload);
        }
        return outcome;
    }

    // Datagrams waiting at the far end of the uplink, taken.
    size_t drain(const Uplink& link, Ip family) {
        size_t count = 0;
        char buf[256];
        while (recv(receivers[key(link, family)], buf, sizeof buf, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }

    LogCapture log;  // keeps the library's lines off the test output
    PrivateToolLock lock;
    NetNamespace device;
    NetNamespace network;
    std::unique_ptr<InsideNamespace> inside;
    LibrarySettings tools;
    std::map<std::string, int> receivers;  // by uplink and family
};

struct Path {
    const Uplink* link;
    Ip family;
    uid_t uid;
    int sendErrno;  // REJECT drops a locally made datagram, which sendto reports as EPERM
};

TEST_P(ReplaceTraffic, ListedUidIsRefusedOnTheMobileUplinkInBothFamiliesOnly) {
    // Before any rule every path works.
    for (Ip family : {Ip::V4, Ip::V6}) {
        for (const Uplink* link : {&kMobile, &kWifi}) EXPECT_EQ(sendOver(*link, family, 20001).sendErrno, 0);
    }
    ASSERT_EQ(replaceDataBlacklist(kListed), 1);
    const std::vector<Path> paths = {
        {&kMobile, Ip::V4, 20001, EPERM}, {&kMobile, Ip::V6, 20001, EPERM}, {&kMobile, Ip::V4, 20009, EPERM},
        {&kMobile, Ip::V6, 20009, EPERM}, {&kMobile, Ip::V4, 30000, EPERM}, {&kMobile, Ip::V6, 30000, EPERM},
        {&kWifi, Ip::V4, 20001, 0},       {&kWifi, Ip::V6, 20001, 0},       {&kWifi, Ip::V4, 20009, 0},
        {&kWifi, Ip::V6, 20009, 0},       {&kMobile, Ip::V4, 20002, 0},     {&kMobile, Ip::V6, 20002, 0},
        {&kMobile, Ip::V4, 20010, 0},     {&kMobile, Ip::V6, 20010, 0},     {&kMobile, Ip::V4, 40000, 0},
        {&kMobile, Ip::V6, 40000, 0},     {&kWifi, Ip::V4, 40000, 0},       {&kWifi, Ip::V6, 40000, 0},
    };
    for (const Path& path : paths) {
        Outcome outcome = sendOver(*path.link, path.family, path.uid);
        EXPECT_EQ(outcome.sendErrno, path.sendErrno)
            << "uid " << path.uid << " over " << path.link->name << " " << nameOf(path.family) << ": "
            << strerror(outcome.sendErrno);
        if (path.sendErrno != 0) {
            EXPECT_EQ(outcome.received, "");
        }
    }

    // Lifted, the listed uid gets through again.
    ASSERT_EQ(replaceDataBlacklist(""), 1);
    for (Ip family : {Ip::V4, Ip::V6}) EXPECT_EQ(sendOver(kMobile, family, 20001).sendErrno, 0) << nameOf(family);
}

// Two jumps around someone else's ACCEPT: the first is the one in force, and
// a replacement that keeps the uid listed must keep it closed.
TEST_P(ReplaceTraffic, UidStaysClosedWhenADoubledJumpIsRemoved) {
    ASSERT_EQ(replaceDataBlacklist("20001"), 1);
    for (Ip family : {Ip::V4, Ip::V6}) {
        const Family tools = family == Ip::V4 ? ipv4Of(GetParam()) : ipv6Of(GetParam());
        const std::string far = farAddress(kMobile, family) + (family == Ip::V4 ? "/32" : "/128");
        ASSERT_TRUE(runTool(tools.tool, {"-A", "OUTPUT", "-d", far, "-j", "ACCEPT"}));
        ASSERT_TRUE(runTool(tools.tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
        EXPECT_EQ(sendOver(kMobile, family, 20001).sendErrno, EPERM) << nameOf(family);
    }
    ASSERT_EQ(replaceDataBlacklist("20001|20003"), 1);
    for (Ip family : {Ip::V4, Ip::V6}) {
        Outcome outcome = sendOver(kMobile, family, 20001);
        EXPECT_EQ(outcome.sendErrno, EPERM) << nameOf(family);
        EXPECT_EQ(outcome.received, "") << nameOf(family);
    }
}

// Chains changed behind the library's back, a RETURN above the IPv4 tree
// and the rmnet+ rule gone from IPv6: the listed uid's packets really pass,
// the check says where the table departs, show does not list the uid as
// blocked, and a replace closes the uid again.
TEST_P(ReplaceTraffic, TamperedChainsLetTheUidThroughAndAreReportedAltered) {
    ASSERT_EQ(replaceDataBlacklist("20001"), 1);
    EXPECT_EQ(checkDataBlacklist("20001"), 1);
    const Family ipv4 = ipv4Of(GetParam());
    const Family ipv6 = ipv6Of(GetParam());
    ASSERT_TRUE(runTool(ipv4.tool, {"-I", "blacklist-data", "1", "-j", "RETURN"}));
    ASSERT_TRUE(runTool(ipv6.tool, {"-D", "blacklist-data", "-o", "rmnet+", "-m", "owner", "--uid-owner", "20001",
                                    "-g", "blacklist-data-1"}));

    for (Ip family : {Ip::V4, Ip::V6}) EXPECT_EQ(sendOver(kMobile, family, 20001).sendErrno, 0) << nameOf(family);
    log.clear();
    EXPECT_EQ(checkDataBlacklist("20001"), 0);
    EXPECT_EQ(log.lines(),
              std::vector<LogEntry>{error(
                  "checkDataBlacklist: IPv4 differs: chain altered: blacklist-data rule 1 is \"-A blacklist-data -j "
                  "RETURN\", expected \"-A blacklist-data -o rmnet+ -m owner --uid-owner 20001 -g "
                  "blacklist-data-1\"")});
#ifdef ZUVCTL_BIN
    ChildResult shown = runCapture({ZUVCTL_BIN, "--iptables", ipv4.tool, "--ip6tables", ipv6.tool, "show"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out,
              "IPv4:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: altered: blacklist-data rule 1 is \"-A blacklist-data -j RETURN\", expected \"-A "
              "blacklist-data -o rmnet+ -m owner --uid-owner 20001 -g blacklist-data-1\"\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: altered: blacklist-data rule 1 is \"-A blacklist-data -o wlan+ -j RETURN\", expected "
              "\"-A blacklist-data -o rmnet+ -m owner --uid-owner 20001 -g blacklist-data-1\"\n");
#endif

    ASSERT_EQ(replaceDataBlacklist("20001"), 1);
    EXPECT_EQ(checkDataBlacklist("20001"), 1);
    for (Ip family : {Ip::V4, Ip::V6}) {
        Outcome outcome = sendOver(kMobile, family, 20001);
        EXPECT_EQ(outcome.sendErrno, EPERM) << nameOf(family);
        EXPECT_EQ(outcome.received, "") << nameOf(family);
    }
}

// The same two jumps with a foreign rule above them that another process
// deletes while the call is between its read and its commit, in each
// family: the jump the call leaves must still come before the ACCEPT, which
// a position read before the delete would put it behind.
TEST_P(ReplaceTraffic, UidStaysClosedWhenARuleAboveTheJumpsGoesMidCall) {
    ASSERT_EQ(replaceDataBlacklist("20001"), 1);
    const Family families[] = {ipv4Of(GetParam()), ipv6Of(GetParam())};
    const std::string above[] = {"198.51.100.1/32", "2001:db8:ff::1/128"};
    for (Ip family : {Ip::V4, Ip::V6}) {
        const Family& tools = families[family == Ip::V4 ? 0 : 1];
        const std::string far = farAddress(kMobile, family) + (family == Ip::V4 ? "/32" : "/128");
        ASSERT_TRUE(runTool(tools.tool, {"-I", "OUTPUT", "1", "-d", above[family == Ip::V4 ? 0 : 1], "-j", "DROP"}));
        ASSERT_TRUE(runTool(tools.tool, {"-A", "OUTPUT", "-d", far, "-j", "ACCEPT"}));
        ASSERT_TRUE(runTool(tools.tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
        EXPECT_EQ(sendOver(kMobile, family, 20001).sendErrno, EPERM) << nameOf(family);
    }

    ToolDir dir(GetParam());
    ASSERT_TRUE(dir.ok());
    dir.wrap("iptables-restore", "gate r4\nexec \"$REAL\" \"$@\"");
    dir.wrap("ip6tables-restore", "gate r6\nexec \"$REAL\" \"$@\"");
    Gate gates[] = {{dir, "r4"}, {dir, "r6"}};
    ReplaceCaller caller({dir.v4(), dir.v6(), 30000}, "20001|20003");
    for (int f = 0; f < 2; ++f) {
        ASSERT_TRUE(gates[f].waitReached(30000)) << families[f].name;
        ASSERT_TRUE(runTool(families[f].tool, {"-D", "OUTPUT", "-d", above[f], "-j", "DROP"}));
        ASSERT_TRUE(gates[f].open());
    }
    EXPECT_EQ(caller.finish().result, 1);

    for (Ip family : {Ip::V4, Ip::V6}) {
        for (uid_t uid : {20001u, 20003u}) {
            Outcome outcome = sendOver(kMobile, family, uid);
            EXPECT_EQ(outcome.sendErrno, EPERM) << "uid " << uid << " " << nameOf(family);
            EXPECT_EQ(outcome.received, "") << "uid " << uid << " " << nameOf(family);
        }
    }
}

// enableData lays IPv4 rules only: the uid it lists still reaches the mobile
// uplink over IPv6.
TEST_P(ReplaceTraffic, OldPathLeavesIpv6Open) {
    ASSERT_NE(initZuvDataCtl(), nullptr);
    char list[] = "20001";
    ASSERT_EQ(enableData(list), 1);
    Outcome v4 = sendOver(kMobile, Ip::V4, 20001);
    EXPECT_EQ(v4.sendErrno, EPERM);
    EXPECT_EQ(v4.received, "");
    EXPECT_EQ(sendOver(kMobile, Ip::V6, 20001).sendErrno, 0);
}

// What a sender that never stops saw, per family.
struct SenderCounts {
    long attempts[2];
    long refused[2];  // EPERM
    long taken[2];    // the kernel took the datagram
};

// A child process that, as uid, sends UDP over the mobile uplink in both
// families, alternately, until its stop pipe closes; then reports its counts.
class Sender {
public:
    explicit Sender(uid_t uid) {
        int stop[2], report[2];
        if (pipe2(stop, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        const SocketAddress to[2] = {socketAddress(kMobile.farV4, kPort), socketAddress(kMobile.farV6, kPort)};
        pid_ = fork();
        if (pid_ == 0) {
            close(stop[1]);
            close(report[0]);
            SenderCounts counts{};
            if (!becomeUid(uid)) _exit(200);
            int fds[2] = {socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
            if (fds[0] < 0 || fds[1] < 0) _exit(201);
            // Ready once both sockets exist.
            if (write(report[1], "r", 1) != 1) _exit(202);
            const char payload[] = "never";
            for (;;) {
                pollfd pfd{stop[0], POLLIN, 0};
                if (poll(&pfd, 1, 0) != 0) break;
                for (int f = 0; f < 2; ++f) {
                    ssize_t sent = sendto(fds[f], payload, sizeof payload, 0, to[f].get(), to[f].length);
                    ++counts.attempts[f];
                    if (sent == static_cast<ssize_t>(sizeof payload)) ++counts.taken[f];
                    if (sent < 0 && errno == EPERM) ++counts.refused[f];
                }
            }
            _exit(write(report[1], &counts, sizeof counts) == sizeof counts ? 0 : 203);
        }
        close(stop[0]);
        close(report[1]);
        stop_ = stop[1];
        report_ = report[0];
        char ready = 0;
        ready_ = pid_ > 0 && read(report_, &ready, 1) == 1 && ready == 'r';
    }

    ~Sender() {
        if (pid_ > 0) stop();
    }

    bool ready() const { return ready_; }

    SenderCounts stop() {
        SenderCounts counts{};
        close(stop_);
        ssize_t got = read(report_, &counts, sizeof counts);
        close(report_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        EXPECT_EQ(got, static_cast<ssize_t>(sizeof counts));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sender status " << status;
        return counts;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    int report_ = -1;
    bool ready_ = false;
};

// A uid that stays listed while its list is replaced over and over, by lists
// of other shapes, never gets a packet out: each commit swaps the whole tree.
TEST_P(ReplaceTraffic, StaysClosedWhileItsListIsReplaced) {
    const std::vector<std::string> lists = {"20001|20002", "20001|30000|30002|30004|30006", "19999|20001|20003",
                                            "1|2|3|20001|4000000000"};
    ASSERT_EQ(replaceDataBlacklist(lists[0].c_str()), 1);
    // The mobile path itself works for a uid that is not listed.
    for (Ip family : {Ip::V4, Ip::V6}) ASSERT_EQ(sendOver(kMobile, family, 20005).sendErrno, 0) << nameOf(family);

    Sender sender(20001);
    ASSERT_TRUE(sender.ready());
    // Bounded by count and by time, whichever ends first, but never fewer
    // than a handful, however slow the machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int replaced = 0;
    while (replaced < 10 || (replaced < 200 && std::chrono::steady_clock::now() < until)) {
        ASSERT_EQ(replaceDataBlacklist(lists[static_cast<size_t>(replaced + 1) % lists.size()].c_str()), 1);
        ++replaced;
    }
    SenderCounts counts = sender.stop();
    for (int f = 0; f < 2; ++f) {
        const char* family = f == 0 ? "IPv4" : "IPv6";
        EXPECT_GT(counts.attempts[f], 0) << family;
        EXPECT_EQ(counts.taken[f], 0) << family;
        EXPECT_EQ(counts.refused[f], counts.attempts[f]) << family;
    }
    EXPECT_EQ(drain(kMobile, Ip::V4), 0u);
    EXPECT_EQ(drain(kMobile, Ip::V6), 0u);
    RecordProperty("replacements", replaced);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReplaceTraffic, ::testing::ValuesIn(realBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv_test
