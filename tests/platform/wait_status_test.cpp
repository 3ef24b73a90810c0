// The wait status as a value, from raw statuses as waitpid stores them.
#include "platform/wait_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row gives the expected answer of every accessor, including those that don't apply: exitCode
// is 0 unless the child exited, and signal is 0 unless it was killed or stopped.
struct StatusCase {
    const char* name;
    int raw;
    bool exited;
    bool killed;
    bool stopped;
    int exitCode;
    int signal;
    bool succeeded;
    const char* text;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class WaitStatusOf : public ::testing::TestWithParam<StatusCase> {};

TEST_P(WaitStatusOf, SaysHowTheChildEnded) {
    const StatusCase& c = GetParam();
    zuv::WaitStatus status(c.raw);
    EXPECT_EQ(status.raw(), c.raw);
    EXPECT_EQ(status.exited(), c.exited);
    EXPECT_EQ(status.killed(), c.killed);
    EXPECT_EQ(status.stopped(), c.stopped);
    EXPECT_EQ(status.exitCode(), c.exitCode);
    EXPECT_EQ(status.signal(), c.signal);
    EXPECT_EQ(status.succeeded(), c.succeeded);
    EXPECT_EQ(status.describe(), c.text);
}

// On Linux the exit code sits in bits 8 to 15, so 0xff00 is 255. The low seven bits hold a fatal
// signal and 0x80 marks a core dump: 0x8b is 0x80 + 11. A low byte of 0x7f means stopped, with the
// signal above it: 0x13 is 19. 0xffff is none of the three, so its text falls back to the raw
// value in hex.
INSTANTIATE_TEST_SUITE_P(
    Raw, WaitStatusOf,
    ::testing::Values(StatusCase{"exit0", 0, true, false, false, 0, 0, true, "exited with 0"},
                      StatusCase{"exit1", 0x100, true, false, false, 1, 0, false, "exited with 1"},
                      StatusCase{"exit255", 0xff00, true, false, false, 255, 0, false, "exited with 255"},
                      StatusCase{"sigkill", 9, false, true, false, 0, 9, false, "killed by signal 9"},
                      StatusCase{"sigsegvCore", 0x8b, false, true, false, 0, 11, false, "killed by signal 11"},
                      StatusCase{"sigstop", 0x137f, false, false, true, 0, 19, false, "stopped by signal 19"},
                      StatusCase{"continued", 0xffff, false, false, false, 0, 0, false, "status 0xffff"}),
    [](const auto& info) { return std::string(info.param.name); });

// The constexpr object also makes the build fail if the default constructor stops being usable at
// compile time.
TEST(WaitStatus, DefaultReadsAsExitZero) {
    constexpr zuv::WaitStatus none;
    EXPECT_EQ(none.raw(), 0);
    EXPECT_EQ(none.describe(), "exited with 0");
}

}  // namespace
