// A rule in the library's own words, as a restore line carries it, made into
// the kernel's entry exactly as the tools make it: the address part, the
// owner match (revision 1), and a verdict, a jump, a goto or REJECT.
#ifndef ZUV_REPLACE_KERNEL_RULE_H
#define ZUV_REPLACE_KERNEL_RULE_H

#include "replace/kernel_table.h"

#include <string>
#include <vector>

namespace zuv {

// The words of a rule after its chain ("-o rmnet+ -m owner --uid-owner
// 10001-10003 -g blacklist-data-1"), from words[from] on. Those this knows:
//   [!] -o IFACE, [!] -d ADDRESS[/PREFIX], -m owner [!] --uid-owner UID[-UID],
//   -j ACCEPT|DROP|RETURN|CHAIN, -j REJECT [--reject-with TYPE], -g CHAIN.
// A chain must be one of the table's own. False, with why in *fault, for
// any other word or a value the tools would refuse.
bool buildKernelRule(const KernelTable& table, const std::vector<std::string>& words, size_t from,
                     KernelRule* rule, std::string* fault);

}  // namespace zuv

#endif
