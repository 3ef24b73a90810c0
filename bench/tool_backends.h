// The two iptables backends the benchmarks run the library against, each
// with the tools of both families. LibrarySettings, the tests' own, points
// the library at them for the length of a scope.
#ifndef ZUV_BENCH_TOOL_BACKENDS_H
#define ZUV_BENCH_TOOL_BACKENDS_H

#include "library_settings.h"

#include <string>
#include <vector>

namespace bench {

struct ToolFamily {
    std::string tool;
    std::string save;
    std::string restore;
};

struct ToolBackend {
    std::string name;
    ToolFamily v4;
    ToolFamily v6;
};

// iptables-legacy, then iptables-nft.
std::vector<ToolBackend> toolBackends();

// "save -t filter" of the family in the current (private) namespace; stops
// the benchmark unless it exits 0.
std::string savedFilterTable(const ToolFamily& family);

using zuv_test::LibrarySettings;

}  // namespace bench

#endif
