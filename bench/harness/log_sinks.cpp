/*
 * Switches liblog's process-wide logger, either to a function that drops each line or to the
 * standard-error logger while that descriptor points at /dev/null.
 */
#include "log_sinks.h"

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace bench {
namespace {

void dropLine(const struct __android_logger_data*, const char*) {}

}  // namespace

void logToNowhere() { __android_log_set_logger(dropLine); }

LogToDevNull::LogToDevNull() {
    fflush(stderr);
    // Asking for a number above standard error keeps the saved copy off descriptors 0 to 2.
    savedStderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, STDERR_FILENO);
        close(devNull);
    }
    __android_log_set_logger(__android_log_stderr_logger);
}

LogToDevNull::~LogToDevNull() {
    // The logger changes first, so that no line reaches the restored standard error; the flush
    // then empties the buffer into /dev/null.
    logToNowhere();
    fflush(stderr);
    if (savedStderr_ >= 0) {
        dup2(savedStderr_, STDERR_FILENO);
        close(savedStderr_);
    }
}

}  // namespace bench
