// A sending "device" with two uplinks for the packet-path benchmarks: a
// private network namespace holding the tests' two uplinks, rmnet0 (matches
// the mobile pattern rmnet+) and wlan0 (matches none), each a veth pair
// whose far end lives in a second private namespace with a bound UDP socket
// that never reads. The benchmarks send over IPv4 only. Addresses are
// documentation ranges that exist only inside these namespaces.
#ifndef ZUV_BENCH_TESTBED_H
#define ZUV_BENCH_TESTBED_H

#include "private_netns.h"
#include "uplinks.h"

#include <sys/types.h>

#include <string>

namespace bench {

using zuv_test::Uplink;
constexpr Uplink UPLINKS[] = {zuv_test::kMobile, zuv_test::kWifi};

// What a sender counted: datagrams the kernel took (they passed OUTPUT)
// and datagrams it refused (REJECT and DROP show as EPERM), over seconds
// of wall-clock time, of which it ran cpuSeconds (its own CPU time, which
// holds the kernel's work on its datagrams, the far end's receive
// included, and leaves out the time other programs or the hypervisor took
// the CPU away: the steadier measure on a shared machine).
struct SendCount {
    long passed = 0;
    long refused = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double passedPerSecond() const { return seconds > 0 ? static_cast<double>(passed) / seconds : 0; }
    double passedPerCpuSecond() const { return cpuSeconds > 0 ? static_cast<double>(passed) / cpuSeconds : 0; }
};

class Testbed {
public:
    // Makes both namespaces and the uplinks, and leaves the process in the
    // device namespace; stops the benchmark on failure. When destroyed, the
    // process goes back to home (a namespace of its own) and both vanish.
    Testbed(const std::string& name, const PrivateNetns& home);
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Moves the process into the device namespace (checked).
    void enter() const;

    // About seconds of sending as uid to the far end of the uplink, after
    // a short warm-up, from a fresh Sender.
    SendCount send(uid_t uid, const Uplink& uplink, double seconds) const;

private:
    std::string name_;
    const PrivateNetns& home_;
    PrivateNetns device_;
    PrivateNetns far_;
    int receivers_[2] = {-1, -1};
};

// A child of this process, running as uid inside a testbed's device
// namespace (optionally bound to one CPU), that sends 64-byte UDP datagrams
// to the far end of an uplink over a connected socket, as fast as one
// thread can, in slices the caller asks for.
class Sender {
public:
    Sender(const Testbed& bed, uid_t uid, const Uplink& uplink, int cpu);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Sends for about seconds and reports.
    SendCount slice(double seconds);

    // Sends from now until stopEndless: for counting what gets through
    // while something else runs.
    void startEndless();
    SendCount stopEndless();

private:
    void ask(double seconds);
    SendCount collect();

    pid_t pid_ = -1;
    int controlFd_ = -1;
    int resultFd_ = -1;
};

}  // namespace bench

#endif
