/*
 * Turns a failed step's errno value into text and logs it in one line.
 */
#include "platform/launch_failure.h"

#include "platform/system_log.h"

#include <cstring>

namespace zuv {

void logLaunchFailure(const char* path, const char* step, int error) {
    logLine(LOG_ERROR, "launch %s: %s: %s", path, step, strerror(error));
}

}  // namespace zuv
