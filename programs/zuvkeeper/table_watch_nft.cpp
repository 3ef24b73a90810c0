/*
 * Listens on a netfilter netlink socket for nf_tables notifications and tells whether one of them
 * touched an IPv4 or IPv6 table named filter. The constructor opens, binds and subscribes the
 * socket; when a step fails, fd_ is left at -1 and why_ holds the reason, which
 * TableWatch::start() logs. drain() then empties the socket without blocking, splits what it
 * received into messages and asks concernsFilterTable() about each.
 */
#include "table_watch_nft.h"

#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvkeeper {

bool concernsFilterTable(const void* message, size_t size) {
    const nlmsghdr* header = static_cast<const nlmsghdr*>(message);
    // The size comes first, so that nlmsg_len is not read from a buffer too short to hold it.
    if (size < NLMSG_HDRLEN + sizeof(nfgenmsg) || header->nlmsg_len > size ||
        header->nlmsg_len < NLMSG_HDRLEN + sizeof(nfgenmsg)) {
        return false;
    }
    if (NFNL_SUBSYS_ID(header->nlmsg_type) != NFNL_SUBSYS_NFTABLES) return false;
    const unsigned type = NFNL_MSG_TYPE(header->nlmsg_type);
    // A new generation ends each commit and names no table; traces are
    // packets, not changes.
    if (type == NFT_MSG_NEWGEN || type == NFT_MSG_TRACE) return false;
    const nfgenmsg* general = static_cast<const nfgenmsg*>(NLMSG_DATA(header));
    if (general->nfgen_family != NFPROTO_IPV4 && general->nfgen_family != NFPROTO_IPV6) return false;
    // Every other message names its table in attribute 1 (NFTA_TABLE_NAME,
    // NFTA_CHAIN_TABLE, NFTA_RULE_TABLE, NFTA_SET_TABLE, ...).
    const unsigned char* at = reinterpret_cast<const unsigned char*>(general) + NLMSG_ALIGN(sizeof(nfgenmsg));
    const unsigned char* end = reinterpret_cast<const unsigned char*>(header) + header->nlmsg_len;
    while (end - at >= static_cast<long>(NLA_HDRLEN)) {
        nlattr attribute;
        memcpy(&attribute, at, sizeof attribute);
        // A length of zero would keep the walk on the same attribute for good; one past end would
        // lead outside the message.
        if (attribute.nla_len < NLA_HDRLEN || attribute.nla_len > end - at) return false;
        if ((attribute.nla_type & NLA_TYPE_MASK) == 1) {
            const char* name = reinterpret_cast<const char*>(at + NLA_HDRLEN);
            const size_t length = attribute.nla_len - NLA_HDRLEN;
            // A closing NUL may count in the length: filter then takes 7 bytes, and strnlen still
            // gives 6. A longer name such as filter2 gives 7 and does not match.
            return strnlen(name, length) == 6 && memcmp(name, "filter", 6) == 0;
        }
        // An attribute of 11 bytes moves on by 12. The padding may pass end; the signed difference
        // is then negative and ends the loop.
        at += NLA_ALIGN(attribute.nla_len);
    }
    return false;
}

NftEvents::NftEvents() {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER);
    if (fd_ < 0) {
        why_ = std::string("no netfilter netlink socket: ") + strerror(errno);
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    int group = NFNLGRP_NFTABLES;
    // A replace of thousands of rules announces each of them; what runs
    // over the buffer is lost, which counts as a change.
    int buffer = 1 << 20;
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why_ = std::string("cannot bind the netfilter netlink socket: ") + strerror(errno);
    } else if (setsockopt(fd_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        why_ = std::string("cannot join the nf_tables notifications: ") + strerror(errno);
    } else {
        return;
    }
    close(fd_);
    fd_ = -1;
}

NftEvents::~NftEvents() {
    if (fd_ >= 0) close(fd_);
}

NftEvents::Drained NftEvents::drain() {
    if (fd_ < 0) return Drained::Failed;
    Drained result = Drained::Quiet;
    // Netlink's own alignment for the messages read in place.
    alignas(nlmsghdr) static unsigned char buffer[16384];
    for (;;) {
        ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return result;
            // The lost messages may have named the table. The socket stays usable, so the loop
            // goes on with what is still queued.
            if (errno == ENOBUFS) {
                result = Drained::Changed;
                continue;
            }
            why_ = std::string("the nf_tables notifications failed: ") + strerror(errno);
            // A change met earlier in this call is dropped here, but TableWatch::changed() answers
            // true on a failure too.
            return Drained::Failed;
        }
        if (got == 0) return result;
        for (size_t at = 0, size = static_cast<size_t>(got); size - at >= NLMSG_HDRLEN;) {
            nlmsghdr header;
            memcpy(&header, buffer + at, sizeof header);
            if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - at) break;
            if (concernsFilterTable(buffer + at, size - at)) result = Drained::Changed;
            at += NLMSG_ALIGN(header.nlmsg_len);
            // size - at is unsigned: a last message of 30 bytes at 0 moves at to 32, and 30 - 32
            // would wrap to a huge number and keep the loop going.
            if (at > size) break;
        }
    }
}

}  // namespace zuvkeeper
