// The table of output interfaces through which the replace path blocks
// mobile data: each entry checked against the kernel's rules for an
// interface name, and the patterns a family's layout tests. Pure: a table in,
// words out; zuvctl reads a table with it too.
#ifndef ZUV_FIREWALL_INTERFACE_TABLE_H
#define ZUV_FIREWALL_INTERFACE_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

namespace zuv {

// The kernel's bound on an interface name, without its closing NUL.
constexpr size_t MAX_INTERFACE_NAME = 15;
// Each entry costs every packet an interface test or two: a table longer
// than this is refused rather than laid.
constexpr size_t MAX_DATA_INTERFACES = 64;
// 464xlat: the clat daemon names an uplink's IPv4 tunnel this prefix
// followed by the uplink's name.
constexpr const char* CLAT_TUNNEL_PREFIX = "v4-";

// Why the kernel (or the restore text that carries it) would not take name
// as an output-interface pattern; nullptr when it would. "+" at the end
// stands for any suffix, none included.
const char* interfaceNameFault(const std::string& name);

struct InterfaceTableCheck {
    bool ok = false;
    // When !ok: `interface entry 3 "rm net+": a space or control character`,
    // `null interface table`, `empty interface table`,
    // `interface table of more than 64 entries`.
    std::string fault;
};

// table: null-terminated. Every entry is checked at each call.
InterfaceTableCheck checkInterfaceTable(const char* const* table);

// Whether some interface name matches both patterns.
bool patternsOverlap(const std::string& a, const std::string& b);

// The patterns a family's layout tests, for a table that passed
// checkInterfaceTable: its entries in table order, each once; for IPv4
// (withClatTunnels) then
// "v4-" + each entry, cut to the kernel's 15 bytes (a tunnel of a longer
// uplink can only bear the cut name), but for those a pattern before it
// already covers (so a table holding "+" never gets "v4-+") and but for
// entries that are tunnels already ("v4-..."), as clat does not stack.
std::vector<std::string> interfacePatternsOf(const char* const* table, bool withClatTunnels);

}  // namespace zuv

#endif
