/*
 * Installs a liblog logger for the whole process that stores each line's priority, text and tag in
 * globals under one mutex. Captures share that record, so making a second one empties it for the
 * first.
 */
#include "log_capture.h"

#include <android/log.h>

#include <mutex>

namespace zuv_test {
namespace {

std::mutex gMutex;
std::vector<LogEntry> gLines;
std::vector<std::string> gTags;

void collect(const __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.push_back({data->priority, message});
    // A std::string cannot be made from null. One tag per line keeps both lists in step by index.
    gTags.push_back(data->tag ? data->tag : "(null)");
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogEntry& entry) {
    return out << "{" << entry.priority << ", \"" << entry.text << "\"}";
}

LogCapture::LogCapture() {
    clear();
    __android_log_set_logger(collect);
}

// Sets the stderr logger, whatever logger was in place before the capture.
LogCapture::~LogCapture() { __android_log_set_logger(__android_log_stderr_logger); }

std::vector<LogEntry> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLines;
}

std::vector<std::string> LogCapture::tags() const {
    std::lock_guard<std::mutex> lock(gMutex);
    return gTags;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.clear();
    gTags.clear();
}

}  // namespace zuv_test
