// Runs a program the test names and keeps what it printed, for tests that
// drive real tools (iptables, ip, zuvctl, nm) and check their output. The
// one place the test support starts programs of its own.
#ifndef ZUV_TESTS_CHILD_CAPTURE_H
#define ZUV_TESTS_CHILD_CAPTURE_H

#include <string>
#include <vector>

namespace zuv_test {

struct ChildResult {
    bool started = false;  // false: could not be run or waited for; reason in out
    int exitCode = -1;     // -1 when it did not exit normally
    std::string out;
    std::string err;  // empty when kept together with out
};

// Where the child's standard error goes.
enum class ErrorOutput {
    Apart,     // into ChildResult::err
    WithOut,   // into ChildResult::out, interleaved as the child wrote it
};

// Runs argv[0] by its path (no shell) with stdin from /dev/null and waits
// for it.
ChildResult runCapture(const std::vector<std::string>& argv, ErrorOutput errors = ErrorOutput::Apart);

// text split at newlines, without them; no empty entry for a final newline.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace zuv_test

#endif
