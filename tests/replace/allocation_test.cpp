// A replace call whose memory runs out must fail, not end its caller: the
// caller cannot expect C++ exceptions. The allocator of this program fails
// every large request on demand, so it is a program of its own.
#include "fake_firewall.h"
#include "log_capture.h"
#include "process_census.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Requests of at least this many bytes fail; 0: none do.
std::atomic<std::size_t> sLargestAllowed{0};

}  // namespace

void* operator new(std::size_t size) {
    const std::size_t limit = sLargestAllowed.load();
    if (limit != 0 && size > limit) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The form that answers null instead of throwing, under the same limit: it
// must come from the same heap as the others, which a sanitizer's own
// version would not.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    const std::size_t limit = sLargestAllowed.load();
    if (limit != 0 && size > limit) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using zuv_test::error;
using zuv_test::FakeFirewall;
using zuv_test::LogCapture;
using zuv_test::LogEntry;

struct AllocationCase {
    const char* name;
    bool data;
    const char* line;
};

void PrintTo(const AllocationCase& c, std::ostream* out) { *out << c.name; }

class ReplaceWithoutMemory : public ::testing::TestWithParam<AllocationCase> {};

// 300,000 uids need more than a mebibyte as numbers: the check of the list
// itself runs out, before any tool runs.
TEST_P(ReplaceWithoutMemory, FailsTheCallAndRunsNothing) {
    std::string list;
    for (int uid = 100000; uid < 400000; ++uid) list += std::to_string(uid) + "|";
    FakeFirewall fw;
    LogCapture log;

    sLargestAllowed = 1 << 20;
    const int result = GetParam().data ? replaceDataBlacklist(list.c_str()) : replaceMmsBlacklist(list.c_str());
    sLargestAllowed = 0;

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fw.runs().empty());
    EXPECT_EQ(log.lines(), std::vector<LogEntry>{error(GetParam().line)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceWithoutMemory,
    ::testing::Values(AllocationCase{"Data", true, "replaceDataBlacklist: out of memory; firewall unchanged"},
                      AllocationCase{"Mms", false, "replaceMmsBlacklist: out of memory; firewall unchanged"}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

// A read whose output cannot be stored ends like one past the bound: the
// tool is killed and reaped, and the call fails without committing.
TEST(ReplaceReadWithoutMemory, KillsTheReadAndFailsTheCall) {
    FakeFirewall fw;
    LogCapture log;
    fw.script({"#1\tflood"});

    sLargestAllowed = 1 << 20;
    const int result = replaceDataBlacklist("10001|10003");
    sLargestAllowed = 0;

    EXPECT_EQ(result, 0);
    EXPECT_EQ(fw.runs(), (std::vector<zuv_test::Argv>{{fw.v4Save(), "-t", "filter"}}));
    EXPECT_EQ(log.lines(),
              std::vector<LogEntry>{error(
                  "replaceDataBlacklist: IPv4 read failed (out of memory for its output); firewall unchanged")});
    EXPECT_TRUE(zuv_test::hasNoChildToWaitFor());
}

}  // namespace
