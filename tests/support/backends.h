// The builds of the real firewall tools the tests and the benchmarks run
// the library against: Debian's two, and any that ZUV_TEST_BACKENDS adds.
#ifndef ZUV_TESTS_BACKENDS_H
#define ZUV_TESTS_BACKENDS_H

#include <ostream>
#include <string>
#include <vector>

namespace zuv_test {

// How a build keeps two runs of its tools in one network namespace apart.
enum class ToolLock {
    File,            // flock on a file, XTABLES_LOCKFILE when set (Debian's legacy build)
    AbstractSocket,  // binds the abstract unix socket "xtables", one per namespace (the device's 1.4.20)
    None,            // takes no lock (Debian's nft build)
};

// One family's tools. The library runs the tool, and the tool's path with
// "-save" and "-restore" appended: the two others are always named so.
struct FamilyTools {
    std::string tool;
    std::string save;
    std::string restore;
};

struct Backend {
    std::string name;  // part of the test names: letters, digits and '_'
    FamilyTools ipv4;
    FamilyTools ipv6;
    ToolLock lock;
};

// The tools whose paths are tool, tool-save and tool-restore.
FamilyTools familyTools(const std::string& tool);

// "legacy" and "nft", then those of ZUV_TEST_BACKENDS in their order. The
// variable holds entries "NAME:IPV4_TOOL:IPV6_TOOL:LOCK" separated by
// commas, LOCK one of "flock", "socket" and "none"; the paths absolute. An
// entry that is not so, or names a tool that is not there, stops the
// program with a message: a build meant to be tested is never left out.
std::vector<Backend> realBackends();

// The first of them, Debian's legacy build, for the tests written for it.
Backend legacyBackend();

// The device's kind of lock before Debian's nft tools: the tools named as
// the library runs them, links to toolBinary (socket_lock_tool), made once
// per process in a directory of its own. Its lock is AbstractSocket; it
// behaves as 1.4.20 does in front of it (see socket_lock_tool.cpp).
Backend socketLockStandIn(const std::string& toolBinary);

// "flock", "socket" or "none", as ZUV_TEST_BACKENDS spells it.
const char* lockWord(ToolLock lock);

inline void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

}  // namespace zuv_test

#endif
