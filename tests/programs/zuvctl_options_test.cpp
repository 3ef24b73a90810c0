// zuvctl's command line read into values; the reasons for bad usage are
// checked through the program itself in zuvctl_test.cpp.
#include "zuvctl_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<const char*>;

// A row also states what must stay at its default: empty uids and iptables, and a time limit of 0,
// when the command line does not set them.
struct ParseCase {
    Args args;  // after the program's name
    zuvctl::Command command;
    std::string uids;
    // 0 means that no limit was given. It cannot be mistaken for a value read, since the smallest
    // accepted is 1.
    int timeLimitMs;
    std::string iptables;
};

// gtest finds this by argument type and uses it in failure messages. The quotes keep an empty
// argument visible, as in zuvctl 'replace-mms' ''.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << "zuvctl";
    for (const char* arg : c.args) *out << " '" << arg << "'";
}

class ZuvctlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ZuvctlParse, ReadsCommandAndOptions) {
    // parseOptions expects the program's name in slot 0, as main receives it.
    Args argv = {"zuvctl"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    zuvctl::Options options;
    std::string error;
    // After a failed parse the fields mean nothing, so the test stops here and prints the reason.
    ASSERT_TRUE(zuvctl::parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) << error;
    EXPECT_EQ(options.command, GetParam().command);
    EXPECT_EQ(options.uids, GetParam().uids);
    EXPECT_EQ(options.timeLimitMs, GetParam().timeLimitMs);
    EXPECT_EQ(options.iptables, GetParam().iptables);
}

using zuvctl::Command;

// 1 and 2147483647 are the two ends of the accepted time limits.
INSTANTIATE_TEST_SUITE_P(
    Table, ZuvctlParse,
    ::testing::Values(ParseCase{{"replace-data", "10001|10002"}, Command::ReplaceData, "10001|10002", 0, ""},
                      ParseCase{{"replace-mms", ""}, Command::ReplaceMms, "", 0, ""},
                      ParseCase{{"--time-limit", "2500", "replace-data", "10001"}, Command::ReplaceData, "10001", 2500,
                                ""},
                      ParseCase{{"--time-limit", "2147483647", "--iptables", "/x", "show"}, Command::Show, "",
                                2147483647, "/x"},
                      ParseCase{{"--time-limit", "1", "data", "10001"}, Command::Data, "10001", 1, ""},
                      ParseCase{{"mms", "10003"}, Command::Mms, "10003", 0, ""},
                      ParseCase{{"check-data", "10001|10002"}, Command::CheckData, "10001|10002", 0, ""},
                      ParseCase{{"check-mms", ""}, Command::CheckMms, "", 0, ""},
                      // Help wins over whatever follows it.
                      ParseCase{{"--help", "--frob"}, Command::Help, "", 0, ""}));

}  // namespace
