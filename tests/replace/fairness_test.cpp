// Fair waits: four processes replace and check in a loop for a minute with a
// 2 s limit. None gives up, and no call is overtaken: one that asked for the
// turn after another never ends before it, as the turns are taken in the
// order they were asked for. How late a call ends behind the turns ahead of
// it is the turn's benchmark's (bench/turn), not a bound here: on a loaded
// machine it is the scheduler's as much as the turn's.
//
// A call asks a little after its clock reading: it opens the lock file
// first, then draws its ticket. Two calls that read the clock within that of
// each other may draw their tickets in either order, so only a call that
// read it kAskedAfterUs later counts as later. Tickets taken in no order
// (the flock alone) overtake by far more, thousands of times a minute.
#include "families.h"
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "tool_lock.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

constexpr int kProcesses = 4;
constexpr int kSeconds = 60;
constexpr int kLimitMs = 2000;
constexpr const char kList[] = "10001|10002|10005";
constexpr long long kAskedAfterUs = 100000;

long long nowUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct Call {
    int process;
    long long startUs;
    long long endUs;
    int result;
};

int callOnce(int process) {
    return process == 0 ? replaceDataBlacklist(kList) : checkDataBlacklist(kList);
}

// Process 0 replaces, the others check, until the end; each call is written
// to the pipe as it ends.
[[noreturn]] void loop(int process, long long endUs, int out) {
    while (nowUs() < endUs) {
        Call call{process, nowUs(), 0, 0};
        call.result = callOnce(process);
        call.endUs = nowUs();
        if (write(out, &call, sizeof call) != static_cast<ssize_t>(sizeof call)) _exit(3);
    }
    _exit(0);
}

class Fairness : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ns_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(ns_->ok());
        settings_.tools(GetParam());
        settings_.timeLimitMs(kLimitMs);
    }
    void TearDown() override { ns_.reset(); }

    LogCapture log;
    // Lateness is judged to the turn alone, not to other programs' tools.
    PrivateToolLock toolLock;
    LibrarySettings settings_;

private:
    std::unique_ptr<FreshNamespace> ns_;
};

TEST_P(Fairness, FourProcessesForAMinuteNoneGivesUpNoneIsOvertaken) {
    ASSERT_EQ(replaceDataBlacklist(kList), 1);
    log.clear();

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const long long endUs = nowUs() + kSeconds * 1000000LL;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            loop(p, endUs, fds[1]);
        }
        children.push_back(pid);
    }
    close(fds[1]);
    std::vector<Call> calls;
    Call call;
    while (read(fds[0], &call, sizeof call) == static_cast<ssize_t>(sizeof call)) calls.push_back(call);
    close(fds[0]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    int failed = 0;
    int overtaken = 0;
    std::string firstOvertaken;
    for (const Call& c : calls) {
        if (c.result != 1) ++failed;
        for (const Call& later : calls) {
            if (later.process == c.process || later.startUs <= c.startUs + kAskedAfterUs || later.endUs >= c.endUs) {
                continue;
            }
            if (overtaken++ == 0) {
                firstOvertaken = "process " + std::to_string(later.process) + " asked " +
                                 std::to_string(later.startUs - c.startUs) + " us after process " +
                                 std::to_string(c.process) + " and ended " + std::to_string(c.endUs - later.endUs) +
                                 " us before it";
            }
        }
    }
    std::printf("%zu calls, %d failed, %d overtaken\n", calls.size(), failed, overtaken);
    EXPECT_GT(calls.size(), 100u);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(overtaken, 0) << "a call was overtaken by one that asked after it; the first: " << firstOvertaken;
    log.clear();
}

INSTANTIATE_TEST_SUITE_P(Backends, Fairness, ::testing::ValuesIn(realBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace zuv_test
