// A caller of the replace functions in a process of its own: what a second
// app process using the library on the same device is. It is forked from the
// test, so it starts in the calling thread's network namespace, with the
// tool paths and time limit the test sets for it, and sends back its result
// and the lines it logged.
//
// Fork only while no other thread of the test process is inside the library:
// the child gets the parent's locks in the state they were in.
#ifndef ZUV_TESTS_REPLACE_CALLER_H
#define ZUV_TESTS_REPLACE_CALLER_H

#include "log_capture.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuv_test {

struct CallerSetting {
    std::string v4Tool;  // DataCtl::IPTABLES_PATH in the child
    std::string v6Tool;  // DataCtl::IP6TABLES_PATH
    int timeLimitMs;     // DataCtl::REPLACE_TIME_LIMIT_MS
};

struct CallerOutcome {
    bool finished = false;  // false: it did not end within the time, or sent nothing whole
    int result = -1;
    std::vector<LogEntry> lines;
};

class ReplaceCaller {
public:
    // Starts replaceDataBlacklist(list), or replaceMmsBlacklist when mms.
    ReplaceCaller(const CallerSetting& setting, const std::string& list, bool mms = false);
    ~ReplaceCaller();  // kills and reaps a child still running
    ReplaceCaller(const ReplaceCaller&) = delete;
    ReplaceCaller& operator=(const ReplaceCaller&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the call has ended (its process has sent everything and gone)
    // within the time.
    bool waitEnded(int timeoutMs);
    // Waits for the end, up to timeoutMs; kills the child when it is not there by then.
    CallerOutcome finish(int timeoutMs = 120000);

private:
    bool readUntilEnd(int timeoutMs);

    pid_t pid_ = -1;
    int fromChild_ = -1;
    std::string received_;
    bool ended_ = false;
};

// A process that holds something (a lock) that the test hands it as a
// function, from when the constructor returns until it is killed.
class Holder {
public:
    // hold runs in the child; false from it fails the constructor's wait.
    explicit Holder(bool (*hold)(const std::string&), const std::string& argument);
    ~Holder();  // kills and reaps it
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }
    // SIGKILL, and reaped: whatever it held, the kernel has let go.
    void kill();

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace zuv_test

#endif
