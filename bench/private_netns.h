// Network namespaces of this process's own, so that no firewall tool run by
// the benchmarks can reach the machine's firewall.
#ifndef ZUV_BENCH_PRIVATE_NETNS_H
#define ZUV_BENCH_PRIVATE_NETNS_H

#include <sys/types.h>

#include <string>

namespace bench {

// Must run before the process leaves its first namespace: remembers that
// namespace as the one never to be in while a firewall tool runs.
void rememberStartingNetns();

struct Netns {
    int fd = -1;      // held open (close-on-exec) so the namespace outlives our stay in it
    ino_t inode = 0;  // identity of the namespace, as in /proc/self/ns/net
};

// Moves the process into a new, empty network namespace and checks that it
// really left the starting one (and every other namespace it had entered).
// Returns false with a reason on any doubt.
bool enterFreshNetns(Netns* made, std::string* why);

// Moves the process back into a namespace made by enterFreshNetns, checked.
bool switchToNetns(const Netns& target, std::string* why);

// Lets go of a namespace made by enterFreshNetns, which vanishes with its
// interfaces and tables once nothing else holds it; its identity may then
// be given to a namespace made later. The process must be elsewhere.
bool releaseNetns(Netns* made, std::string* why);

// True when the process is in a namespace other than the starting one;
// checked again before every batch of firewall tool runs.
bool inPrivateNetns();

}  // namespace bench

#endif
