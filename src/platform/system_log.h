// The library's one doorway to the platform's system log.
#ifndef ZUV_PLATFORM_SYSTEM_LOG_H
#define ZUV_PLATFORM_SYSTEM_LOG_H

namespace zuv {

enum LogPriority { LOG_INFO = 4, LOG_ERROR = 6 };

// One line at the given priority, with no tag. The outcome of the write is
// deliberately not reported: a lost log line never changes a result.
void logLine(LogPriority priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zuv

#endif
