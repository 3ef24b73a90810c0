// The two iptables backends the benchmarks run the library against, each
// with the tools of both families, from the tests' table of backends.
// LibrarySettings, the tests' own, points the library at them for the
// length of a scope.
#ifndef ZUV_BENCH_TOOL_BACKENDS_H
#define ZUV_BENCH_TOOL_BACKENDS_H

#include "backends.h"
#include "library_settings.h"

#include <string>
#include <vector>

namespace bench {

using ToolFamily = zuv_test::FamilyTools;

struct ToolBackend {
    std::string name;
    ToolFamily v4;
    ToolFamily v6;
};

// iptables-legacy, then iptables-nft: Debian's two builds, not those that
// ZUV_TEST_BACKENDS adds for the tests.
std::vector<ToolBackend> toolBackends();

// "save -t filter" of the family in the current (private) namespace; stops
// the benchmark unless it exits 0.
std::string savedFilterTable(const ToolFamily& family);

using zuv_test::LibrarySettings;

}  // namespace bench

#endif
