// The kernel's nf_tables ruleset notifications (the NFNLGRP_NFTABLES group
// of a netfilter netlink socket): every table, chain, rule or set that a
// commit adds or deletes is announced, so a change is known at once
// without reading the tables. Traffic announces nothing.
#ifndef ZUVKEEPER_TABLE_WATCH_NFT_H
#define ZUVKEEPER_TABLE_WATCH_NFT_H

#include <cstddef>
#include <string>

namespace zuvkeeper {

class NftEvents {
public:
    NftEvents();
    ~NftEvents();
    NftEvents(const NftEvents&) = delete;
    NftEvents& operator=(const NftEvents&) = delete;

    // -1 when the group cannot be had; why() says why.
    int fd() const { return fd_; }
    const std::string& why() const { return why_; }

    enum class Drained { Quiet, Changed, Failed };
    // Takes every pending message. Changed when one concerns the IPv4 or
    // IPv6 "filter" table, or some were lost (the socket's buffer ran
    // over): a change may be among them. Failed (why() set) when the
    // socket no longer works.
    Drained drain();

private:
    int fd_ = -1;
    std::string why_;
};

// Whether one netlink message of the nf_tables subsystem, as received,
// concerns the IPv4 or IPv6 filter table.
bool concernsFilterTable(const void* message, size_t size);

}  // namespace zuvkeeper

#endif
