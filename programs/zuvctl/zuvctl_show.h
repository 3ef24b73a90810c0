// What the two blacklist chains hold now, summarised from the firewall's own
// listings. Pure: text in, lines out.
#ifndef ZUVCTL_SHOW_H
#define ZUVCTL_SHOW_H

#include <string>
#include <vector>

namespace zuvctl {

// One summary line per blacklist chain of a filter-table listing in the
// tool's "-S" form, read with the library's own grammar, e.g.
// "blacklist-data: 10001 10002". Only a chain that holds one of the layouts
// the library lays is read as a list of uids:
//   the replace functions' tree: the ranges it blocks, ascending
//       ("blacklist-data: 10001-10003 10007"; "none" for an empty chain);
//   enableData's / enableMms's rules per uid: the uids in rule order.
// Anything else is "blacklist-data: altered: " and the first rule that
// departs from the layout it comes closest to, since which uids it blocks
// cannot be vouched for. "absent" for a missing chain; " (not hooked into
// OUTPUT)" or " (hooked N times into OUTPUT)" after a chain that OUTPUT does
// not jump to exactly once.
// interfaces: the family's data interface patterns, as the library lays them
// for the table in force (zuv::interfacePatternsOf). A chain read as a list of
// uids is followed by " (OUTPUT rule N \"...\" may accept before the jump)"
// when a rule above its jump may let one of them out through an interface one
// of those patterns matches.
std::vector<std::string> summariseChains(const std::string& listing, const std::vector<std::string>& interfaces);

}  // namespace zuvctl

#endif
