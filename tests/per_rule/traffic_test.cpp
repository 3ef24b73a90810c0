// Real packets against the rules the library builds with the real firewall
// tool. The test process enters a private "device" namespace holding two
// uplinks, "rmnet0" (matches the mobile pattern rmnet+) and "wlan0" (matches
// none), each a veth pair whose far end lives in a second private "network"
// namespace with a receiving socket. Addresses are TEST-NET ranges that exist
// only in these two namespaces; nothing is sent anywhere else.
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "uplinks.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zuv_test;

constexpr uid_t kBlocked = 20001;  // uid A: on the data blacklist
constexpr uid_t kAllowed = 20002;  // uid B: not on it
constexpr uint16_t kPort = 9999;

class RealTraffic : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ASSERT_TRUE(device.ok() && network.ok());
        tools.tools(GetParam());
        inside = std::make_unique<InsideNamespace>(device);
        ASSERT_TRUE(inside->ok());
        ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
        for (const Uplink& link : {kMobile, kWifi}) {
            ASSERT_TRUE(addUplink(network, link));
            receivers[link.name] = receiverIn(network, link.farV4, kPort);
            ASSERT_GE(receivers[link.name], 0);
        }
    }

    void TearDown() override {
        for (const auto& receiver : receivers) close(receiver.second);
        inside.reset();
    }

    // Sends as uid over the uplink and tells what the far end got: the
    // payload, or "" when nothing came within the wait.
    struct Outcome {
        int sendErrno;
        std::string received;
    };
    Outcome sendOver(const Uplink& link, uid_t uid) {
        static int serial = 0;
        std::string payload = "uid " + std::to_string(uid) + " #" + std::to_string(++serial);
        Outcome outcome{sendAs(uid, link.farV4, kPort, payload), ""};
        int fd = receivers[link.name];
        // A datagram the kernel took arrives at once over the veth; a refused
        // one never does, so its wait is kept short.
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, outcome.sendErrno == 0 ? 5000 : 200) == 1) {
            char buf[256];
            ssize_t got = recv(fd, buf, sizeof buf, 0);
            if (got > 0) outcome.received.assign(buf, static_cast<size_t>(got));
        }
        if (outcome.sendErrno == 0) {
            EXPECT_EQ(outcome.received, payload);
        }
        return outcome;
    }

    // Packet counters of the rules of blacklist-data, in rule order.
    std::vector<long> dataRuleCounters() {
        std::vector<long> packets;
        for (const std::string& line : listRules(GetParam().ipv4.tool, true, "blacklist-data")) {
            size_t at = line.find(" -c ");
            if (line.rfind("-A ", 0) == 0 && at != std::string::npos) packets.push_back(atol(line.c_str() + at + 4));
        }
        return packets;
    }

    int enableData(const std::string& uids) {
        std::string list = uids;
        return ctl.enableData(&list[0]);
    }

    LogCapture log;  // keeps the library's lines off the test output
    PrivateToolLock lock;
    NetNamespace device;
    NetNamespace network;
    std::unique_ptr<InsideNamespace> inside;
    std::map<std::string, int> receivers;  // by uplink name
    LibrarySettings tools;
    DataCtl ctl;
};

TEST_P(RealTraffic, BlockedUidCannotSendThroughTheMobileUplinkOthersCan) {
    // Before any rule every uid gets through, so the path itself works.
    EXPECT_EQ(sendOver(kMobile, kBlocked).sendErrno, 0);

    ASSERT_EQ(enableData(std::to_string(kBlocked)), 1);
    std::vector<long> before = dataRuleCounters();
    ASSERT_EQ(before, std::vector<long>(8, 0));

    // REJECT drops a locally made datagram on its way out, which sendto
    // reports as EPERM; the rmnet+ rule (the first) counts it.
    Outcome blocked = sendOver(kMobile, kBlocked);
    EXPECT_EQ(blocked.sendErrno, EPERM) << strerror(blocked.sendErrno);
    EXPECT_EQ(blocked.received, "");
    std::vector<long> afterBlocked = std::vector<long>(8, 0);
    afterBlocked[0] = 1;
    EXPECT_EQ(dataRuleCounters(), afterBlocked);

    // Another uid over the same uplink, and the blocked uid over an uplink no
    // pattern matches, pass and touch no rule.
    EXPECT_EQ(sendOver(kMobile, kAllowed).sendErrno, 0);
    EXPECT_EQ(sendOver(kWifi, kBlocked).sendErrno, 0);
    EXPECT_EQ(dataRuleCounters(), afterBlocked);
}

TEST_P(RealTraffic, EmptyListLetsTheBlockedUidSendAgain) {
    ASSERT_EQ(enableData(std::to_string(kAllowed) + "|" + std::to_string(kBlocked)), 1);
    EXPECT_EQ(sendOver(kMobile, kBlocked).sendErrno, EPERM);
    EXPECT_EQ(sendOver(kMobile, kAllowed).sendErrno, EPERM);

    ASSERT_EQ(enableData(""), 1);
    EXPECT_TRUE(dataRuleCounters().empty());
    EXPECT_EQ(sendOver(kMobile, kBlocked).sendErrno, 0);
    EXPECT_EQ(sendOver(kMobile, kAllowed).sendErrno, 0);
}

// MMS addresses are never sent to; their rules are shown by the listing, next
// to the data rules and the two jumps at the end of OUTPUT.
TEST_P(RealTraffic, BothChainsAsTheToolListsThem) {
    std::string mms = std::to_string(kBlocked);
    ASSERT_EQ(ctl.enableMms(&mms[0]), 1);
    ASSERT_EQ(enableData(std::to_string(kBlocked)), 1);
    std::vector<std::string> mmsRules = {"-N blacklist-mms"};
    for (const char* address : {"10.0.0.200", "10.0.0.172"}) {
        mmsRules.push_back("-A blacklist-mms -d " + std::string(address) + "/32 -m owner --uid-owner 20001 -j DROP");
    }
    std::vector<std::string> dataRules = {"-N blacklist-data"};
    for (const std::string& pattern : DataCtl::DATA_CHANEL) {
        dataRules.push_back("-A blacklist-data -o " + pattern +
                            " -m owner --uid-owner 20001 -j REJECT --reject-with icmp-port-unreachable");
    }
    EXPECT_EQ(listRules(GetParam().ipv4.tool, false, "OUTPUT"),
              (std::vector<std::string>{"-P OUTPUT ACCEPT", "-A OUTPUT -j blacklist-mms", "-A OUTPUT -j blacklist-data"}));
    EXPECT_EQ(listRules(GetParam().ipv4.tool, false, "blacklist-mms"), mmsRules);
    EXPECT_EQ(listRules(GetParam().ipv4.tool, false, "blacklist-data"), dataRules);
}

INSTANTIATE_TEST_SUITE_P(Backends, RealTraffic, ::testing::ValuesIn(realBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
