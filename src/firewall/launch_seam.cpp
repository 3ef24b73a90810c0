#include "firewall/launch_seam.h"

#include <atomic>

namespace zuv {
namespace {

// Atomic because the runner may read it on several threads at once.
std::atomic<LaunchFn> sLaunch{&launch};

}  // namespace

LaunchFn currentLaunch() { return sLaunch.load(std::memory_order_acquire); }

void setLaunchForTesting(LaunchFn fn) { sLaunch.store(fn != nullptr ? fn : &launch, std::memory_order_release); }

}  // namespace zuv
