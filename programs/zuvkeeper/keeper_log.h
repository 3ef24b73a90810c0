// The keeper's lines in the system log, under its own tag, beside the
// library's.
#ifndef ZUVKEEPER_LOG_H
#define ZUVKEEPER_LOG_H

namespace zuvkeeper {

void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zuvkeeper

#endif
