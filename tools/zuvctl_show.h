// What the two blacklist chains hold now, read back from the firewall.
#ifndef ZUVCTL_SHOW_H
#define ZUVCTL_SHOW_H

#include <string>
#include <vector>

namespace zuvctl {

// One summary line per blacklist chain of a filter-table listing in the
// tool's "-S" form, e.g. "blacklist-mms: 10001 10002": the distinct uids its
// rules name, in rule order; "none" for an empty chain, "absent" for a
// missing one, and a note when OUTPUT does not jump to it.
std::vector<std::string> summariseChains(const std::string& listing);

// Runs "tool -w -S" (no shell; stdin from /dev/null, stderr passed through)
// and returns its output in *listing. On failure returns false with a
// one-line reason in *error.
bool listFilterTable(const char* tool, std::string* listing, std::string* error);

}  // namespace zuvctl

#endif
