// Fair waits: four processes replace and check in a loop for a minute with a
// 2 s limit. None gives up, and each call ends no later than the calls that
// were under way when it asked (its turns ahead), plus its own turn, plus a
// small slack: a call that came later never goes first.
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

#include <algorithm>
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
// What a turn may take beyond the longest one seen alone: the machine is
// shared, and every process's calls run tools.
constexpr long long kSlackUs = 250000;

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
    // The longest turn of each kind alone.
    long long aloneUs = 0;
    for (int i = 0; i < 20; ++i) {
        const long long start = nowUs();
        ASSERT_EQ(callOnce(i % 2), 1);
        aloneUs = std::max(aloneUs, nowUs() - start);
    }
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
    long long longestUs = 0, worstLateUs = 0;
    for (const Call& c : calls) {
        if (c.result != 1) ++failed;
        longestUs = std::max(longestUs, c.endUs - c.startUs);
        // The calls of the others under way when this one asked.
        long long aheadEndUs = c.startUs;
        for (const Call& other : calls) {
            if (other.process != c.process && other.startUs < c.startUs && other.endUs > c.startUs) {
                aheadEndUs = std::max(aheadEndUs, other.endUs);
            }
        }
        worstLateUs = std::max(worstLateUs, c.endUs - aheadEndUs);
    }
    std::printf("%zu calls, %d failed, longest %lld ms, alone at most %lld ms, "
                "worst end after the turns ahead %lld ms\n",
                calls.size(), failed, longestUs / 1000, aloneUs / 1000, worstLateUs / 1000);
    EXPECT_GT(calls.size(), 100u);
    EXPECT_EQ(failed, 0);
    EXPECT_LE(worstLateUs, aloneUs + kSlackUs) << "a call was overtaken by one that asked after it";
    log.clear();
}

INSTANTIATE_TEST_SUITE_P(Backends, Fairness, ::testing::ValuesIn(realBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace zuv_test
