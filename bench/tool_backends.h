// The two iptables backends the benchmarks run the library against, each
// with the tools of both families, and the library pointed at one of them
// for the length of a scope.
#ifndef ZUV_BENCH_TOOL_BACKENDS_H
#define ZUV_BENCH_TOOL_BACKENDS_H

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

// While it lives, the library runs the backend's tools for both families.
class LibraryTools {
public:
    explicit LibraryTools(const ToolBackend& backend);
    ~LibraryTools();
    LibraryTools(const LibraryTools&) = delete;
    LibraryTools& operator=(const LibraryTools&) = delete;

private:
    const char* builtIn4_;
    const char* builtIn6_;
};

}  // namespace bench

#endif
