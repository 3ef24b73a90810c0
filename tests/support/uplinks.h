// Real packets between two private namespaces: a "device" namespace whose
// uplinks are veth pairs into a "network" namespace, and datagrams sent from
// a child process running as a given uid. Addresses are documentation ranges
// (192.0.2.0/24, 198.51.100.0/24, 2001:db8::/32) that exist only in these
// namespaces; nothing is sent anywhere else.
#ifndef ZUV_TESTS_UPLINKS_H
#define ZUV_TESTS_UPLINKS_H

#include "namespaces.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zuv_test {

struct Uplink {
    const char* name;     // in the device namespace
    const char* farName;  // in the network namespace
    const char* deviceV4;
    const char* farV4;
    const char* deviceV6;
    const char* farV6;
};

// Matches the mobile pattern rmnet+, and matches none.
constexpr Uplink kMobile = {"rmnet0", "far-rmnet0", "192.0.2.1", "192.0.2.2", "2001:db8:1::1", "2001:db8:1::2"};
constexpr Uplink kWifi = {"wlan0", "far-wlan0", "198.51.100.1", "198.51.100.2", "2001:db8:2::1", "2001:db8:2::2"};

// An IPv4 or IPv6 address with a port, as the socket calls take it.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
SocketAddress socketAddress(const std::string& ip, uint16_t port);

// Makes the calling process uid (groups, gid and uid), as a child that is to
// send as an app does. False when it cannot.
bool becomeUid(uid_t uid);

// Sends one UDP datagram from a child process running as uid; the errno of
// sendto, or 0 when the kernel took the datagram.
int sendAs(uid_t uid, const std::string& to, uint16_t port, const std::string& payload);

// Adds the uplink's veth pair between the device namespace (which the
// calling thread is in) and network, with both addresses on each end (IPv6
// without duplicate detection, so usable at once), and brings it up.
bool addUplink(const NetNamespace& network, const Uplink& link);

// A UDP socket bound to address:port in ns; -1 (and a failure reported, see
// support_failure.h) when it cannot be.
int receiverIn(const NetNamespace& ns, const std::string& address, uint16_t port);

}  // namespace zuv_test

#endif
