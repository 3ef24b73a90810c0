#include "platform/system_log.h"

#include <android/log.h>

#include <cstdarg>

namespace zuv {

void logLine(LogPriority priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(priority, nullptr, format, args);
    va_end(args);
}

}  // namespace zuv
