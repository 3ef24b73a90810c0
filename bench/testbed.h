// A sending "device" with two uplinks for the packet-path benchmarks: a
// private network namespace holding rmnet0 (matches the mobile pattern
// rmnet+) and wlan0 (matches none), each a veth pair whose far end lives in
// a second private namespace with a bound UDP socket that never reads.
// Addresses are TEST-NET ranges that exist only inside these namespaces.
#ifndef ZUV_BENCH_TESTBED_H
#define ZUV_BENCH_TESTBED_H

#include "private_netns.h"

#include <sys/types.h>

#include <string>

namespace bench {

struct Uplink {
    const char* name;  // in the device namespace
    const char* farName;
    const char* deviceAddress;
    const char* farAddress;
};
constexpr Uplink MOBILE_UPLINK = {"rmnet0", "far-rmnet0", "192.0.2.1", "192.0.2.2"};
constexpr Uplink WIFI_UPLINK = {"wlan0", "far-wlan0", "198.51.100.1", "198.51.100.2"};
constexpr Uplink UPLINKS[] = {MOBILE_UPLINK, WIFI_UPLINK};

// What a sender counted: datagrams the kernel took (they passed OUTPUT)
// and datagrams it refused (REJECT and DROP show as EPERM), over seconds.
struct SendCount {
    long passed = 0;
    long refused = 0;
    double seconds = 0;
    double passedPerSecond() const { return seconds > 0 ? passed / seconds : 0; }
};

class Testbed {
public:
    // Makes both namespaces and the uplinks; stops the benchmark on failure.
    explicit Testbed(const std::string& name);
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Moves the process into the device namespace (checked).
    void enter() const;

    // From a child of this process running as uid inside the device
    // namespace: 64-byte UDP datagrams to the far end of the uplink, as
    // fast as one thread can, for about seconds (after a short warm-up).
    SendCount send(uid_t uid, const Uplink& uplink, double seconds) const;

    // The same sender, started now and sending until stopped: for counting
    // what gets through while something else runs.
    struct Running {
        pid_t pid = -1;
        int resultFd = -1;
        int stopFd = -1;  // closing it tells the sender to stop
    };
    Running startSender(uid_t uid, const Uplink& uplink) const;
    static SendCount stop(Running sender);

private:
    Running launch(uid_t uid, const Uplink& uplink, double seconds) const;

    std::string name_;
    Netns device_;
    Netns far_;
    int receivers_[2] = {-1, -1};
};

}  // namespace bench

#endif
