// The turn under contention, on the real tools in the benchmark's private
// namespace: the waits of four processes replacing and checking in a loop,
// and a replace behind the device tools' socket lock held in bursts (50 ms
// on, 50 ms off), beside the one restore with -w that the library ran
// before, measured in the same rounds.
#include "harness.h"
#include "markdown.h"
#include "sections.h"
#include "tool_backends.h"
#include "zuv_data.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr const char kList[] = "10001|10002|10005";
// Calls that ask within this of each other may draw their tickets in either
// order (a call opens the lock file before it draws one); the fairness test
// counts a call as overtaken only by one that asked this much later.
constexpr double kAskedAfterMs = 100;

double nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

std::string waitSpread(const std::vector<double>& ms) {
    return fixed(percentile(ms, 0.5), 1) + " / " + fixed(percentile(ms, 0.99), 1) + " / " +
           fixed(*std::max_element(ms.begin(), ms.end()), 1);
}

struct LoopCall {
    int process;
    double startMs;
    double endMs;
    int result;
};

// What the fairness loop measured.
struct LoopResult {
    std::vector<double> replaces;  // each call's duration in ms
    std::vector<double> checks;
    // The most a call ended after the calls of the others under way when it
    // asked (its turns ahead), and how many calls ended before one of
    // another process that had asked kAskedAfterMs before them, as the tests
    // count them.
    double worstLateMs = 0;
    int overtaken = 0;
};

// Four processes (one replacing, three checking) for the given seconds.
LoopResult fairnessLoop(int seconds) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    const double end = nowMs() + seconds * 1e3;
    std::vector<pid_t> children;
    for (int p = 0; p < 4; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            while (nowMs() < end) {
                LoopCall call{p, nowMs(), 0, 0};
                call.result = p == 0 ? replaceDataBlacklist(kList) : checkDataBlacklist(kList);
                call.endMs = nowMs();
                if (write(fds[1], &call, sizeof call) != static_cast<ssize_t>(sizeof call)) _exit(3);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(fds[1]);
    std::vector<LoopCall> calls;
    LoopCall call;
    while (read(fds[0], &call, sizeof call) == static_cast<ssize_t>(sizeof call)) calls.push_back(call);
    close(fds[0]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    LoopResult result;
    int failed = 0;
    for (const LoopCall& c : calls) {
        if (c.result != 1) ++failed;
        (c.process == 0 ? result.replaces : result.checks).push_back(c.endMs - c.startMs);
        double aheadEndMs = c.startMs;
        for (const LoopCall& other : calls) {
            if (other.process == c.process) continue;
            if (other.startMs < c.startMs && other.endMs > c.startMs) aheadEndMs = std::max(aheadEndMs, other.endMs);
            if (other.startMs > c.startMs + kAskedAfterMs && other.endMs < c.endMs) ++result.overtaken;
        }
        result.worstLateMs = std::max(result.worstLateMs, c.endMs - aheadEndMs);
    }
    if (failed > 0) fail(std::to_string(failed) + " calls of the fairness loop failed");
    return result;
}

// The longest of 20 calls, replaces and checks in turn, with no one else
// asking for the turn.
double longestAloneMs() {
    double longest = 0;
    for (int i = 0; i < 20; ++i) {
        const double start = nowMs();
        const int result = i % 2 == 0 ? replaceDataBlacklist(kList) : checkDataBlacklist(kList);
        if (result != 1) fail("a call of the fairness loop alone failed");
        longest = std::max(longest, nowMs() - start);
    }
    return longest;
}

// A process that binds the device tools' lock for 50 ms, lets go for 50 ms,
// and so on until killed; in this (private) namespace.
pid_t burstyHolder() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char name[] = "xtables";
    std::memcpy(address.sun_path + 1, name, sizeof name - 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name);
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        while (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) usleep(1000);
        usleep(50000);
        close(fd);
        usleep(50000);
    }
}

double timedRestoreWithWait(const std::string& restore) {
    const double start = nowMs();
    const std::string command = "printf '*filter\\nCOMMIT\\n' | " + restore + " -w --noflush";
    if (system(command.c_str()) != 0) fail(command + " failed");
    return nowMs() - start;
}

}  // namespace

std::string runTurnContention(const Settings& settings, std::vector<Headline>* headlines) {
    requirePrivateNetns();
    std::string text = "## 6b. The turn under contention\n\n";

    // The waits under the fairness loop, on each of Debian's backends.
    const int seconds = settings.quick ? 3 : 20;
    // How late a call may end behind the turns ahead of it, beyond the
    // longest call alone: its own turn, on a shared machine whose every
    // process's calls run tools.
    const double slackMs = 250;
    MarkdownTable fair({"backend", "calls", "replace: median / p99 / longest (ms)",
                        "check: median / p99 / longest (ms)", "longest alone (ms)",
                        "worst end after the turns ahead (ms)", "overtaken"});
    for (const ToolBackend& backend : toolBackends()) {
        LibrarySettings library(backend.v4.tool, backend.v6.tool);
        library.timeLimitMs(2000);
        if (replaceDataBlacklist(kList) != 1) fail("the fairness loop's first replace failed");
        const double aloneMs = longestAloneMs();
        const LoopResult loop = fairnessLoop(seconds);
        fair.row({backend.name, std::to_string(loop.replaces.size() + loop.checks.size()), waitSpread(loop.replaces),
                  waitSpread(loop.checks), fixed(aloneMs, 1), fixed(loop.worstLateMs, 1),
                  std::to_string(loop.overtaken)});
        headlines->push_back({"Turn under contention, " + backend.name +
                                  ": worst end after the turns ahead (longest alone " + fixed(aloneMs, 1) + " ms)",
                              fixed(loop.worstLateMs, 1) + " ms",
                              "≤ longest alone + " + fixed(slackMs, 0) + " ms",
                              meetsAtMost(loop.worstLateMs, aloneMs + slackMs)});
    }
    text += "Four processes, one replacing and three checking the same three-uid list in a loop for " +
            std::to_string(seconds) + " s with a 2 s limit: each call's time from asking for the turn to its "
            "end, turns of the others ahead of it included. No call gave up. *Worst end after the turns "
            "ahead*: the most a call ended after the calls of the other processes under way when it asked; "
            "a fair turn keeps it within the longest call alone (20 calls before the loop) and a slack of " +
            fixed(slackMs, 0) + " ms for a shared machine. *Overtaken*: calls that ended before one of another "
            "process that had asked at least 100 ms before them (the tests' fairness loop, tests/replace/fairness_test.cpp, "
            "holds that at 0 over a minute per backend).\n\n" + fair.render() + "\n";

    // A replace behind the socket lock held in bursts.
    const std::string standIn = SOCKET_LOCK_TOOL_BIN;
    const zuv_test::Backend socket = zuv_test::socketLockStandIn(standIn);
    LibrarySettings library(socket.ipv4.tool, socket.ipv6.tool);
    if (replaceDataBlacklist("") != 1) fail("a replace through the socket-lock stand-in failed");
    const pid_t holder = burstyHolder();
    const int rounds = settings.quick ? 10 : 60;
    std::vector<double> replaceMs, waitedRestoreMs;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int variant : roundOrder(round, 2)) {
            if (variant == 0) {
                const double start = nowMs();
                if (replaceDataBlacklist(round % 2 ? "10001|10002" : "10003") != 1) ++failed;
                replaceMs.push_back(nowMs() - start);
            } else {
                waitedRestoreMs.push_back(timedRestoreWithWait(socket.ipv4.restore));
            }
        }
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    if (failed > 0) fail(std::to_string(failed) + " replaces behind the bursty holder failed");
    MarkdownTable bursts({"what", "median (ms)", "p99 (ms)", "longest (ms)"});
    bursts.row({"replaceDataBlacklist (both families), restores retried at once", fixed(percentile(replaceMs, 0.5), 1),
                fixed(percentile(replaceMs, 0.99), 1),
                fixed(*std::max_element(replaceMs.begin(), replaceMs.end()), 1)});
    bursts.row({"one IPv4 `restore --noflush -w` (the library before), same rounds",
                fixed(percentile(waitedRestoreMs, 0.5), 1), fixed(percentile(waitedRestoreMs, 0.99), 1),
                fixed(*std::max_element(waitedRestoreMs.begin(), waitedRestoreMs.end()), 1)});
    text += "The device tools' lock (an abstract socket, as 1.4.20 takes it; the tests' stand-in in front of "
            "Debian's legacy tools) held by another process 50 ms on, 50 ms off. " + std::to_string(rounds) +
            " replaces alternating two lists, each beside one restore with -w as the library ran it before, in "
            "rotating order. None failed.\n\n" + bursts.render() + "\n";
    const double median = percentile(replaceMs, 0.5);
    const double p99 = percentile(replaceMs, 0.99);
    headlines->push_back({"Replace behind the bursty socket lock, median", fixed(median, 1) + " ms",
                          "milliseconds (≤ 100 ms)", meetsAtMost(median, 100)});
    headlines->push_back({"Replace behind the bursty socket lock, p99", fixed(p99, 1) + " ms",
                          "milliseconds (≤ 500 ms)", meetsAtMost(p99, 500)});
    return text;
}

}  // namespace bench
