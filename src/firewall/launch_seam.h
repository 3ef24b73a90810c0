// The one door through which tool runs reach the process launcher, so that a
// test can stand in for it and see every argument vector in-process.
#ifndef ZUV_FIREWALL_LAUNCH_SEAM_H
#define ZUV_FIREWALL_LAUNCH_SEAM_H

#include "platform/process_launcher.h"

namespace zuv {

using LaunchFn = LaunchResult (*)(char* const argv[], const LaunchOptions& options);

// What tool runs are launched with: the platform launcher unless a test has
// put another in.
LaunchFn currentLaunch();

// For tests: every later run goes to fn instead; null puts the platform
// launcher back. Not for a moment when a call is running.
void setLaunchForTesting(LaunchFn fn);

}  // namespace zuv

#endif
