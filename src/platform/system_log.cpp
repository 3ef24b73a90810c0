#include "platform/system_log.h"

#include <android/log.h>

#include <cstdarg>

namespace zuv {

// printf-style, so that the compiler checks every format against its values.
void logLine(LogPriority priority, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    va_list args;
    va_start(args, format);
    __android_log_vprint(priority, nullptr, format, args);
    va_end(args);
}

}  // namespace zuv
