// What the two blacklist chains hold now, summarised from the firewall's own
// listings. Pure: text in, lines out.
#ifndef ZUVCTL_SHOW_H
#define ZUVCTL_SHOW_H

#include <string>
#include <vector>

namespace zuvctl {

// One summary line per blacklist chain of a filter-table listing in the
// tool's "-S" form, e.g. "blacklist-data: 10001 10002". The uids are those of
// the top chain's own rules (one rule per uid), distinct, in rule order, then
// the ranges of the rejecting or dropping rules in the sub-chains the top
// chain reaches (the tree of uid ranges), distinct, ascending. "none" for an
// empty chain, "absent" for a missing one, and a note when OUTPUT does not
// jump to it.
std::vector<std::string> summariseChains(const std::string& listing);

// "IPv4:" and the summary of ipv4Listing, then "IPv6:" and that of
// ipv6Listing.
std::vector<std::string> summariseFamilies(const std::string& ipv4Listing, const std::string& ipv6Listing);

}  // namespace zuvctl

#endif
