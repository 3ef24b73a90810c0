// A caller that lives for weeks checks its list again and again: what one
// check takes to read a large table, it gives back. Sixty checks of a table of
// about 3.5 MB, each read through a real child, must leave the process's data
// segment where the first few left it, give or take a few MiB; a read that
// kept even one MiB a check would grow it by sixty.
#include "fake_firewall.h"
#include "log_capture.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zuv_test::FakeFirewall;
using zuv_test::LogCapture;
using zuv_test::LogEntry;

constexpr long long kMiB = 1 << 20;
constexpr int kWarmUpChecks = 5;
constexpr int kChecks = 60;
// glibc keeps some of what a large read freed for the next one; a few reads'
// worth of slack, far below what sixty reads would leave behind.
constexpr long long kAllowedGrowth = 16 * kMiB;

long long statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atoll(line.c_str() + prefix.size()) * 1024;
    }
    return -1;
}

// A filter table holding the data blacklist of no uid, in force, beside
// 60,000 rules of a chain the library does not own: about 3.5 MB.
std::string largeTable() {
    std::string text = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
                       ":blacklist-data - [0:0]\n:foreign - [0:0]\n-A OUTPUT -j blacklist-data\n";
    char rule[128];
    for (int i = 0; i < 60000; ++i) {
        std::snprintf(rule, sizeof rule, "-A foreign -s 198.51.%d.%d/32 -p tcp -m tcp --dport %d -j ACCEPT\n",
                      i / 250, i % 250, 1024 + i);
        text += rule;
    }
    return text + "COMMIT\n";
}

TEST(CheckMemory, SixtyChecksOfALargeTableKeepNoneOfIt) {
    FakeFirewall fw;
    const std::string table = largeTable();
    ASSERT_GT(table.size(), 3 * kMiB);
    const std::string path = ::testing::TempDir() + "zuv_check_memory_" + std::to_string(getpid());
    {
        std::ofstream out(path, std::ios::binary);
        out << table;
        ASSERT_TRUE(out.good());
    }
    fw.script({"*\tcat\t" + path});
    LogCapture log;
    const std::vector<LogEntry> inForce = {zuv_test::info("checkDataBlacklist: in force, uids 0")};

    for (int i = 0; i < kWarmUpChecks; ++i) {
        ASSERT_EQ(checkDataBlacklist(""), 1) << ::testing::PrintToString(log.lines());
        log.clear();
    }
    const long long dataBefore = statusBytes("VmData");
    const long long residentBefore = statusBytes("VmRSS");
    for (int i = 0; i < kChecks; ++i) {
        ASSERT_EQ(checkDataBlacklist(""), 1) << "check " << i;
        ASSERT_EQ(log.lines(), inForce) << "check " << i;
        log.clear();
    }
    const long long dataAfter = statusBytes("VmData");
    const long long residentAfter = statusBytes("VmRSS");
    std::remove(path.c_str());

    ASSERT_GT(dataBefore, 0);
    EXPECT_LT(dataAfter - dataBefore, kAllowedGrowth)
        << "VmData " << dataBefore / kMiB << " MiB before " << kChecks << " checks, " << dataAfter / kMiB
        << " MiB after";
    EXPECT_LT(residentAfter - residentBefore, kAllowedGrowth)
        << "VmRSS " << residentBefore / kMiB << " MiB before " << kChecks << " checks, " << residentAfter / kMiB
        << " MiB after";
    EXPECT_EQ(fw.runs().size(), static_cast<size_t>(2 * (kWarmUpChecks + kChecks))) << "one save per family";
}

}  // namespace
