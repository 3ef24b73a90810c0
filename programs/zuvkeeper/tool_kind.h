// Which kernel interface a firewall tool drives, as the tool itself says
// when asked for its version: "iptables v1.8.9 (nf_tables)" and
// "(legacy)" on Debian, plain "iptables v1.4.20" on the device, whose
// build knows x_tables only.
#ifndef ZUVKEEPER_TOOL_KIND_H
#define ZUVKEEPER_TOOL_KIND_H

#include <string>

namespace zuvkeeper {

enum class ToolKind { Unknown, Xtables, Nftables };

// Reads the first line of a tool's "-V": Unknown for a line of no version.
ToolKind kindOfVersionLine(const std::string& line);

struct ToolAnswer {
    ToolKind kind = ToolKind::Unknown;
    std::string line;  // its first line, or why there is none
};

// Runs "tool -V" (the tool's path as the library runs it), bounded by
// limitMs; Unknown with the reason in line when it does not answer so.
ToolAnswer askToolKind(const std::string& tool, int limitMs);

}  // namespace zuvkeeper

#endif
