// A read that never stops printing costs the caller a bounded amount of
// memory: under an address-space limit a few times the bound above what the
// process already maps, the call still ends with the bound's line, not out of
// memory. The limit would hold for the rest of the program, so each call runs
// in a forked child that reports back through a pipe.
#include "fake_firewall.h"
#include "log_capture.h"
#include "process_census.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using zuv_test::FakeFirewall;
using zuv_test::LogCapture;
using zuv_test::LogEntry;

constexpr unsigned long long kHeadroomBytes = 256ull << 20;

unsigned long long mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "VmSize:") == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
    return 0;
}

// Runs in the child: the call under the limit, then what it saw, one item a line.
std::string callUnderTheLimit() {
    FakeFirewall fw;
    LogCapture log;
    fw.script({"#1\tflood"});
    const unsigned long long limit = mappedBytes() + kHeadroomBytes;
    rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) return "setrlimit failed";
    const int result = replaceDataBlacklist("10001|10003");
    std::string report = "result " + std::to_string(result) + "\n";
    for (const LogEntry& entry : log.lines()) report += std::to_string(entry.priority) + " " + entry.text + "\n";
    report += "runs " + std::to_string(fw.runs().size()) + "\n";
    report += zuv_test::hasNoChildToWaitFor() ? "no child\n" : "a child left\n";
    return report;
}

TEST(ReplaceReadBound, FloodedReadStaysWithinAFewTimesTheBound) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        const std::string report = callUnderTheLimit();
        const bool written = write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    EXPECT_EQ(report,
              "result 0\n"
              "6 replaceDataBlacklist: IPv4 read failed (output over 64 MiB); firewall unchanged\n"
              "runs 1\n"
              "no child\n");
}

}  // namespace
