// Real packets through uplinks named as phones name the interfaces that the
// eight patterns miss: 464xlat's IPv4 tunnels ("v4-" + the uplink) and the
// other modems' data interfaces, with the library's default table, on the
// real tools. The test thread is in a private "device" namespace whose
// uplinks are veth pairs into a private "network" namespace.
#include "families.h"
#include "log_capture.h"
#include "netns.h"
#include "tool_wrappers.h"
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

namespace zuv_test {
namespace {

constexpr uint16_t kPort = 9998;

// 198.18.0.0/15 is set aside for benchmarks: like the documentation ranges
// it exists only inside these namespaces.
constexpr Uplink kClatMobile = {"v4-rmnet0", "far-v4-rmnet0", "198.18.1.1", "198.18.1.2", "2001:db8:11::1",
                                "2001:db8:11::2"};
// The tunnel of r_rmnet_data0: "v4-" + the name, cut to the kernel's 15 bytes.
constexpr Uplink kClatCut = {"v4-r_rmnet_data", "far-clat-cut", "198.18.2.1", "198.18.2.2", "2001:db8:12::1",
                             "2001:db8:12::2"};
// MediaTek's other modem channel and a Spreadtrum / Unisoc LTE interface.
constexpr Uplink kMediatek = {"ccemni0", "far-ccemni0", "198.18.3.1", "198.18.3.2", "2001:db8:13::1",
                              "2001:db8:13::2"};
constexpr Uplink kUnisoc = {"seth_lte0", "far-seth_lte0", "198.18.4.1", "198.18.4.2", "2001:db8:14::1",
                            "2001:db8:14::2"};
// clat over Wi-Fi: not mobile, so never blocked.
constexpr Uplink kClatWifi = {"v4-wlan0", "far-v4-wlan0", "198.18.5.1", "198.18.5.2", "2001:db8:15::1",
                              "2001:db8:15::2"};
const Uplink* const kUplinks[] = {&kClatMobile, &kClatCut, &kMediatek, &kUnisoc, &kClatWifi};

// Listed: 20001. Not listed: 20002, inside the listed span, and 40000.
const char kListed[] = "20001|20003";

enum class Ip { V4, V6 };
const char* nameOf(Ip ip) { return ip == Ip::V4 ? "IPv4" : "IPv6"; }

class InterfaceTraffic : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ASSERT_TRUE(device.ok() && network.ok());
        inside = std::make_unique<InsideNamespace>(device);
        ASSERT_TRUE(inside->ok());
        tools.tools(GetParam());
        for (const Uplink* link : kUplinks) {
            ASSERT_TRUE(addUplink(network, *link)) << link->name;
            for (Ip family : {Ip::V4, Ip::V6}) {
                const int fd = receiverIn(network, farAddress(*link, family), kPort);
                ASSERT_GE(fd, 0);
                receivers[key(*link, family)] = fd;
            }
        }
    }

    void TearDown() override {
        for (const auto& receiver : receivers) close(receiver.second);
        inside.reset();
    }

    static std::string farAddress(const Uplink& link, Ip family) { return family == Ip::V4 ? link.farV4 : link.farV6; }
    static std::string key(const Uplink& link, Ip family) { return std::string(link.name) + nameOf(family); }

    // The errno of sendto as uid over the uplink (0: the kernel took it),
    // and whether the far end got the datagram.
    std::pair<int, bool> sendOver(const Uplink& link, Ip family, uid_t uid) {
        static int serial = 0;
        const std::string payload = "uid " + std::to_string(uid) + " #" + std::to_string(++serial);
        const int sent = sendAs(uid, farAddress(link, family), kPort, payload);
        pollfd pfd{receivers[key(link, family)], POLLIN, 0};
        bool arrived = false;
        if (poll(&pfd, 1, sent == 0 ? 5000 : 200) == 1) {
            char buf[256];
            const ssize_t got = recv(pfd.fd, buf, sizeof buf, 0);
            arrived = got > 0 && std::string(buf, static_cast<size_t>(got)) == payload;
        }
        return {sent, arrived};
    }

    LogCapture log;  // keeps the library's lines off the test output
    PrivateToolLock lock;
    NetNamespace device;
    NetNamespace network;
    std::unique_ptr<InsideNamespace> inside;
    LibrarySettings tools;
    std::map<std::string, int> receivers;
};

struct Path {
    const Uplink* link;
    Ip family;
    uid_t uid;
    int sendErrno;  // REJECT drops a locally made datagram, which sendto reports as EPERM
};

TEST_P(InterfaceTraffic, ListedUidIsRefusedOnEveryMobileNameAndPassesElsewhere) {
    for (const Uplink* link : kUplinks) {
        for (Ip family : {Ip::V4, Ip::V6}) {
            EXPECT_EQ(sendOver(*link, family, 20001), std::make_pair(0, true)) << link->name << " before any rule";
        }
    }
    ASSERT_EQ(replaceDataBlacklist(kListed), 1);
    EXPECT_EQ(checkDataBlacklist(kListed), 1);
    const std::vector<Path> paths = {
        // 464xlat: the app's IPv4 leaves through the tunnel under its own uid.
        {&kClatMobile, Ip::V4, 20001, EPERM},
        {&kClatMobile, Ip::V4, 20002, 0},
        {&kClatMobile, Ip::V4, 40000, 0},
        {&kClatCut, Ip::V4, 20001, EPERM},
        {&kClatCut, Ip::V4, 20002, 0},
        // The modems beyond the eight patterns, in both families.
        {&kMediatek, Ip::V4, 20001, EPERM},
        {&kMediatek, Ip::V6, 20001, EPERM},
        {&kMediatek, Ip::V4, 20002, 0},
        {&kMediatek, Ip::V6, 40000, 0},
        {&kUnisoc, Ip::V4, 20001, EPERM},
        {&kUnisoc, Ip::V6, 20001, EPERM},
        {&kUnisoc, Ip::V6, 20002, 0},
        {&kUnisoc, Ip::V4, 40000, 0},
        // clat over Wi-Fi, and IPv6 on a v4- name, which only IPv4 blocks.
        {&kClatWifi, Ip::V4, 20001, 0},
        {&kClatWifi, Ip::V6, 20001, 0},
        {&kClatMobile, Ip::V6, 20001, 0},
    };
    for (const Path& path : paths) {
        const std::pair<int, bool> got = sendOver(*path.link, path.family, path.uid);
        EXPECT_EQ(got, std::make_pair(path.sendErrno, path.sendErrno == 0))
            << "uid " << path.uid << " over " << path.link->name << " " << nameOf(path.family) << ": "
            << strerror(got.first);
    }

    ASSERT_EQ(replaceDataBlacklist(""), 1);
    for (Ip family : {Ip::V4, Ip::V6}) EXPECT_EQ(sendOver(kMediatek, family, 20001), std::make_pair(0, true));
    EXPECT_EQ(sendOver(kClatMobile, Ip::V4, 20001), std::make_pair(0, true));
}

// A host's own table: its names, and in IPv4 their tunnels, and no other.
TEST_P(InterfaceTraffic, HostTableReplacesTheDefault) {
    static const char* const kTable[] = {"ccemni+", nullptr};
    tools.dataInterfaces(kTable);
    ASSERT_EQ(replaceDataBlacklist(kListed), 1);
    EXPECT_EQ(checkDataBlacklist(kListed), 1);
    for (Ip family : {Ip::V4, Ip::V6}) {
        EXPECT_EQ(sendOver(kMediatek, family, 20001), std::make_pair(EPERM, false)) << nameOf(family);
        EXPECT_EQ(sendOver(kUnisoc, family, 20001), std::make_pair(0, true)) << nameOf(family);
    }
    EXPECT_EQ(sendOver(kClatMobile, Ip::V4, 20001), std::make_pair(0, true));
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, InterfaceTraffic, ::testing::ValuesIn(realBackends()), backendName);

}  // namespace
}  // namespace zuv_test
