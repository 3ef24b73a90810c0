// Collects the lines written to the system log while it is alive.
#ifndef ZUV_TESTS_LOG_CAPTURE_H
#define ZUV_TESTS_LOG_CAPTURE_H

#include <ostream>
#include <string>
#include <vector>

namespace zuv_test {

struct LogEntry {
    int priority;
    std::string text;
    bool operator==(const LogEntry& other) const { return priority == other.priority && text == other.text; }
};

std::ostream& operator<<(std::ostream& out, const LogEntry& entry);

inline LogEntry info(const std::string& text) { return {4, text}; }
inline LogEntry error(const std::string& text) { return {6, text}; }

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> lines() const;
    // Tags seen, one per line; the library passes none, which liblog shows
    // as its default tag.
    std::vector<std::string> tags() const;
    void clear();
};

}  // namespace zuv_test

#endif
