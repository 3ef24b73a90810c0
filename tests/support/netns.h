// Private network namespaces for tests that run the real firewall tool or
// send real packets. Nothing here touches the namespace the test started in,
// apart from moving the calling thread out of it and back.
#ifndef ZUV_TESTS_NETNS_H
#define ZUV_TESTS_NETNS_H

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace zuv_test {

// A fresh, empty network namespace (only a loopback device, down), kept alive
// by a descriptor. It and every interface in it vanish when it is destroyed
// and no process is left inside.
class NetNamespace {
public:
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A path naming this namespace, for `ip ... netns PATH`.
    std::string path() const;

private:
    int fd_ = -1;
};

// Moves the calling thread into a namespace for its lifetime, and back after.
// Child processes started by the thread meanwhile (the firewall tool among
// them) start inside it.
class InsideNamespace {
public:
    explicit InsideNamespace(const NetNamespace& ns);
    ~InsideNamespace();
    InsideNamespace(const InsideNamespace&) = delete;
    InsideNamespace& operator=(const InsideNamespace&) = delete;

    bool ok() const { return entered_; }

private:
    int home_ = -1;
    bool entered_ = false;
};

// A fresh namespace that the calling thread is inside for the object's
// lifetime: what a test needs to run the real tool on an empty firewall.
class FreshNamespace {
public:
    FreshNamespace() : inside_(ns_) {}
    bool ok() const { return ns_.ok() && inside_.ok(); }

private:
    NetNamespace ns_;
    InsideNamespace inside_;
};

struct ProgramResult {
    int exitCode;        // -1 when it could not be run or did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs a program by absolute path in the calling thread's namespace and waits.
ProgramResult runProgram(const std::vector<std::string>& argv);

// Runs `ip ARGS...` and records a test failure when it does not succeed.
bool ip(const std::vector<std::string>& args);

// Runs `ip ARGS...` inside ns.
bool ipIn(const NetNamespace& ns, const std::vector<std::string>& args);

// A private lock file for the firewall tool of this process (XTABLES_LOCKFILE),
// removed again on destruction.
class PrivateToolLock {
public:
    PrivateToolLock();
    ~PrivateToolLock();
    PrivateToolLock(const PrivateToolLock&) = delete;
    PrivateToolLock& operator=(const PrivateToolLock&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The real tools this machine has, for parameterised tests.
struct Backend {
    const char* name;
    const char* path;
    const char* savePath;  // its -save tool, which reads without taking the lock
};
std::vector<Backend> realBackends();
inline void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// Whether this process may make namespaces and run the firewall tool (root).
bool canUseNamespaces();

// The lines of `TOOL-save` without its comments: the whole ruleset, read
// without waiting for the tool's lock.
std::vector<std::string> savedRules(const Backend& backend);

// For SetUp of tests that need namespaces: skips them on a developer's
// machine without root, but fails them in CI, where they must run.

#define ZUV_NEED_NAMESPACES()                                                           \
    do {                                                                                \
        if (!::zuv_test::canUseNamespaces()) {                                          \
            if (getenv("CI") != nullptr) FAIL() << "CI must run the firewall tests as root"; \
            GTEST_SKIP() << "needs root for network namespaces";                        \
        }                                                                               \
    } while (0)

// Every line of `iptables -S` (all chains of the filter table) in the calling
// thread's namespace, optionally with packet counters ("-v").
std::vector<std::string> listRules(const std::string& tool, bool counters = false, const std::string& chain = "");

}  // namespace zuv_test

#endif
