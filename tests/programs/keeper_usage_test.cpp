// zuvkeeper's command line: bad usage ends it at once with exit 2 and one
// line, before it touches anything; --help prints the usage.
#include "child_capture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

struct UsageCase {
    std::vector<std::string> args;
    std::string line;
};

// Its words, not its bytes: GoogleTest would print the padding of a struct it
// cannot print otherwise, which memcheck sees read uninitialised.
void PrintTo(const UsageCase& c, std::ostream* out) {
    for (const std::string& arg : c.args) *out << arg << ' ';
}

class KeeperUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(KeeperUsage, ExitsTwoWithOneLine) {
    std::vector<std::string> argv = {ZUVKEEPER_BIN};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ChildResult run = runCapture(argv);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zuvkeeper: " + GetParam().line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeeperUsage,
    ::testing::Values(
        UsageCase{{"--frob"}, "unknown argument --frob (see --help)"},
        UsageCase{{"run"}, "unknown argument run (see --help)"},
        UsageCase{{"--period-ms"}, "--period-ms needs a number"},
        UsageCase{{"--period-ms", "0"}, "--period-ms needs milliseconds from 1 to 2147483647, not \"0\""},
        UsageCase{{"--period-ms", "60s"}, "--period-ms needs milliseconds from 1 to 2147483647, not \"60s\""},
        UsageCase{{"--time-limit", "2147483648"},
                  "--time-limit needs milliseconds from 1 to 2147483647, not \"2147483648\""},
        UsageCase{{"--watch-ms", "0"}, "--watch-ms needs milliseconds from 1 to 2147483647, not \"0\""},
        UsageCase{{"--watch-ms"}, "--watch-ms needs a number"},
        UsageCase{{"--writer-uid", "0"}, "--writer-uid needs a uid from 1 to 4294967294, not \"0\""},
        UsageCase{{"--writer-uid", "4294967295"}, "--writer-uid needs a uid from 1 to 4294967294, not \"4294967295\""},
        UsageCase{{"--data-list", "lists/data.list"}, "--data-list needs an absolute path, not \"lists/data.list\""},
        UsageCase{{"--mms-list", ""}, "--mms-list needs a path"},
        UsageCase{{"--iptables"}, "--iptables needs a path"}));

TEST(KeeperHelp, PrintsTheUsageAndExitsZero) {
    ChildResult run = runCapture({ZUVKEEPER_BIN, "--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("usage: zuvkeeper [--data-list PATH] [--mms-list PATH] [--period-ms MS] [--writer-uid UID]\n", 0),
              0u)
        << run.out;
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace zuv_test
