// The launcher's one error line.
#ifndef ZUV_PLATFORM_LAUNCH_FAILURE_H
#define ZUV_PLATFORM_LAUNCH_FAILURE_H

namespace zuv {

// "launch PATH: STEP: strerror(error)" at error priority: which program,
// which step of starting or watching it failed, and why.
void logLaunchFailure(const char* path, const char* step, int error);

}  // namespace zuv

#endif
