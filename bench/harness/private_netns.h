// Network namespaces of this process's own, so that no firewall tool run by
// the benchmarks can reach the machine's firewall. They are the tests'
// (zuv_test::NetNamespace); what the benchmarks add is that the whole
// process moves between them, and that it checks, before it runs any tool,
// that it is not in the namespace it started in.
#ifndef ZUV_BENCH_PRIVATE_NETNS_H
#define ZUV_BENCH_PRIVATE_NETNS_H

#include "namespaces.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace bench {

// Must run before the process leaves its first namespace: remembers that
// namespace as the one never to be in while a firewall tool runs.
void rememberStartingNetns();

// True when the process is in a namespace other than the starting one;
// checked again before every batch of firewall tool runs.
bool inPrivateNetns();

// A fresh network namespace of this process's own, checked to be a new one:
// neither the starting namespace nor one it holds already. It vanishes with
// its interfaces and tables once nothing holds it any more; its identity may
// then be given to a namespace made later.
class PrivateNetns {
public:
    // None yet: enter() stops the benchmark.
    PrivateNetns() = default;
    // Makes one, leaving the process where it is; stops the benchmark on
    // failure, naming what it is for.
    explicit PrivateNetns(const std::string& what);
    ~PrivateNetns();
    PrivateNetns(PrivateNetns&& other) noexcept;
    PrivateNetns& operator=(PrivateNetns&& other) noexcept;

    // Moves the process in, checked.
    void enter() const;

    // For the tests' helpers that act in a namespace (ipIn, receiverIn).
    const zuv_test::NetNamespace& ns() const { return *ns_; }

private:
    std::string what_;
    std::unique_ptr<zuv_test::NetNamespace> ns_;
    ino_t inode_ = 0;  // identity of the namespace, as in /proc/self/ns/net
};

}  // namespace bench

#endif
