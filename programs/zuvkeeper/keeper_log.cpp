/*
 * Forwards printf-style messages to the Android system log through __android_log_vprint; the two
 * functions share one tag and differ in priority, info or error, keeping no state.
 */
#include "keeper_log.h"

#include <android/log.h>

#include <cstdarg>

namespace zuvkeeper {

namespace {
constexpr const char* kTag = "zuvkeeper";
}

void logInfo(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_INFO, kTag, format, args);
    va_end(args);
}

void logError(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_ERROR, kTag, format, args);
    va_end(args);
}

}  // namespace zuvkeeper
