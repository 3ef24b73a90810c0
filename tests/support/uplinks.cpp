/*
 * Builds a two-namespace network and moves UDP datagrams across it. addUplink joins the calling
 * thread's namespace to the network one with a veth pair, receiverIn opens a bound socket at an
 * address there, and sendAs sends from a forked child that has taken the wanted uid. socketAddress
 * turns the text of an address into the form both socket paths need. The uplink has to exist
 * before its far address can be bound or reached.
 */
#include "uplinks.h"

#include "ip_commands.h"
#include "support_failure.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuv_test {

SocketAddress socketAddress(const std::string& ip, uint16_t port) {
    SocketAddress address;
    if (ip.find(':') == std::string::npos) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &v4->sin_addr);
        address.length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr);
        address.length = sizeof *v6;
    }
    return address;
}

// The uid goes last: once it is no longer root, the process may not change its groups or gid.
bool becomeUid(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

int sendAs(uid_t uid, const std::string& to, uint16_t port, const std::string& payload) {
    const SocketAddress address = socketAddress(to, port);
    pid_t pid = fork();
    if (pid == 0) {
        // The owner match looks at the socket's owner, so the socket is made
        // only after the uid has changed.
        if (!becomeUid(uid)) _exit(200);
        int fd = socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) _exit(201);
        ssize_t sent = sendto(fd, payload.data(), payload.size(), 0, address.get(), address.length);
        _exit(sent == static_cast<ssize_t>(payload.size()) ? 0 : errno);
    }
    // 255 stands for a failed fork or a child that did not exit normally; 200 and 201 are the
    // child's own setup failures, apart from the errno values sendto gives.
    if (pid < 0) return 255;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool addUplink(const NetNamespace& network, const Uplink& link) {
    // The far end is created directly inside network, so its address and state are set there
    // through ipIn. The chain stops at the first command that fails and leaves what was already
    // made.
    return ip({"link", "add", "name", link.name, "type", "veth", "peer", "name", link.farName, "netns", network.path()}) &&
           ip({"addr", "add", std::string(link.deviceV4) + "/24", "dev", link.name}) &&
           ip({"addr", "add", std::string(link.deviceV6) + "/64", "dev", link.name, "nodad"}) &&
           ip({"link", "set", link.name, "up"}) &&
           ipIn(network, {"addr", "add", std::string(link.farV4) + "/24", "dev", link.farName}) &&
           ipIn(network, {"addr", "add", std::string(link.farV6) + "/64", "dev", link.farName, "nodad"}) &&
           ipIn(network, {"link", "set", link.farName, "up"});
}

int receiverIn(const NetNamespace& ns, const std::string& address, uint16_t port) {
    // A socket belongs to the namespace it was created in, so it has to be made while this object
    // is alive and keeps receiving there afterwards.
    InsideNamespace there(ns);
    const SocketAddress at = socketAddress(address, port);
    int fd = socket(at.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, at.get(), at.length) != 0) {
        reportSupportFailure("bind " + address + ": " + strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace zuv_test
