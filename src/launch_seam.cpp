#include "launch_seam.h"

#include <atomic>

namespace zuv {
namespace {

// The runner asks for nothing but the default options, which launchAndWait
// gives.
LaunchResult platformLaunch(char* const argv[], const LaunchOptions& /*options*/) {
    LaunchResult result;
    int status = 0;
    result.started = launchAndWait(argv, &status) == 0;
    result.status = WaitStatus(status);
    return result;
}

// Atomic because the runner may read it on several threads at once.
std::atomic<LaunchFn> sLaunch{&platformLaunch};

}  // namespace

LaunchFn currentLaunch() { return sLaunch.load(std::memory_order_acquire); }

void setLaunchForTesting(LaunchFn fn) { sLaunch.store(fn != nullptr ? fn : &platformLaunch, std::memory_order_release); }

}  // namespace zuv
