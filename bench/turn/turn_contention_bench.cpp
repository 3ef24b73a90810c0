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

// Four processes (one replacing, three checking) for the given seconds;
// each call's duration in ms, replaces and checks apart.
void fairnessLoop(int seconds, std::vector<double>* replaces, std::vector<double>* checks) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    const double end = nowMs() + seconds * 1e3;
    std::vector<pid_t> children;
    for (int p = 0; p < 4; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            while (nowMs() < end) {
                const double start = nowMs();
                const int result = p == 0 ? replaceDataBlacklist(kList) : checkDataBlacklist(kList);
                double record[2] = {result == 1 ? nowMs() - start : -1.0, static_cast<double>(p)};
                if (write(fds[1], record, sizeof record) != static_cast<ssize_t>(sizeof record)) _exit(3);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(fds[1]);
    double record[2];
    int failed = 0;
    while (read(fds[0], record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
        if (record[0] < 0) ++failed;
        (record[1] == 0 ? replaces : checks)->push_back(record[0]);
    }
    close(fds[0]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    if (failed > 0) fail(std::to_string(failed) + " calls of the fairness loop failed");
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
    MarkdownTable fair({"backend", "calls", "replace: median / p99 / longest (ms)",
                        "check: median / p99 / longest (ms)"});
    for (const ToolBackend& backend : toolBackends()) {
        LibrarySettings library(backend.v4.tool, backend.v6.tool);
        library.timeLimitMs(2000);
        if (replaceDataBlacklist(kList) != 1) fail("the fairness loop's first replace failed");
        std::vector<double> replaces, checks;
        fairnessLoop(seconds, &replaces, &checks);
        fair.row({backend.name, std::to_string(replaces.size() + checks.size()), waitSpread(replaces), waitSpread(checks)});
    }
    text += "Four processes, one replacing and three checking the same three-uid list in a loop for " +
            std::to_string(seconds) + " s with a 2 s limit: each call's time from asking for the turn to its "
            "end, turns of the others ahead of it included. No call gave up.\n\n" + fair.render() + "\n";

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
