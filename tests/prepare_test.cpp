/*
 * Drives ctl.prepare against a scripted fake firewall and compares both the commands run and the
 * lines logged. Preparation takes four steps in order: create the chain, remove the jump, append
 * the jump, flush the chain. Failures of the first two are only logged, while a failure of either
 * later step makes prepare return false. Script entries pick a run by its position, so these cases
 * depend on that order.
 */
#include "expected.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

namespace {

using namespace zuv_test;

class Prepare : public ::testing::Test {
protected:
    FakeFirewall fw;
    LogCapture log;
    DataCtl ctl;
};

// script tells the fake which runs fail; addRes and removeRes are the results prepare should then
// log for its first two steps.
struct SoftFailureCase {
    const char* name;
    std::vector<std::string> script;
    int addRes;
    int removeRes;
};

void PrintTo(const SoftFailureCase& c, std::ostream* out) { *out << c.name; }

// Prepare already derives from Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class PrepareSoftFailure : public Prepare, public ::testing::WithParamInterface<SoftFailureCase> {};

// Creating a chain that exists, or removing a jump that is not there, is
// expected on every call after the first or before it.
TEST_P(PrepareSoftFailure, FailedCreateOrRemoveDoesNotStopPreparation) {
    fw.script(GetParam().script);
    EXPECT_TRUE(ctl.prepare("blacklist-x"));
    EXPECT_EQ(fw.runs(), prepareRuns(fw, "blacklist-x"));
    EXPECT_EQ(log.lines(), prepareLines(fw, "blacklist-x", GetParam().addRes, GetParam().removeRes));
}

// An empty script lets every run succeed. "#1\texit\t1" fails the first run, the create, so addRes
// is 1 and removeRes stays 0.
INSTANTIATE_TEST_SUITE_P(Cases, PrepareSoftFailure,
                         ::testing::Values(SoftFailureCase{"allSucceed", {}, 0, 0},
                                           SoftFailureCase{"freshFirewall", {"#2\texit\t1"}, 0, 1},
                                           SoftFailureCase{"chainExists", {"#1\texit\t1"}, 1, 0},
                                           SoftFailureCase{"bothFail", {"#1\texit\t1", "#2\texit\t1"}, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Prepare, FailedAppendOfTheJumpStopsBeforeTheFlush) {
    fw.script({"#3\texit\t1"});
    EXPECT_FALSE(ctl.prepare("c"));
    // The full sequence without its last entry, the flush, is what must have run.
    std::vector<Argv> runs = prepareRuns(fw, "c");
    runs.pop_back();
    EXPECT_EQ(fw.runs(), runs);
    std::vector<LogEntry> lines = log.lines();
    // Guards the iterator arithmetic below, which would step before the first entry of a shorter
    // log.
    ASSERT_GE(lines.size(), 3u);
    // The failed line carries the raw wait status, 256 for exit code 1, while prepare's own line
    // reports 1.
    EXPECT_EQ(std::vector<LogEntry>(lines.end() - 3, lines.end()),
              (std::vector<LogEntry>{failedLine(256, fw.v4() + " -w -A OUTPUT -j c"),
                                     ranLine(fw.v4() + " -w -A OUTPUT -j c"),
                                     error("prepare res: 1, -A output exit!")}));
}

// The flush is the last run, so the full sequence is expected even though prepare fails. Death by
// signal 9 gives raw status 9, but prepare still logs 1.
TEST_F(Prepare, FailedFlushFails) {
    fw.script({"#4\tkill\t9"});
    EXPECT_FALSE(ctl.prepare("c"));
    EXPECT_EQ(fw.runs(), prepareRuns(fw, "c"));
    std::vector<LogEntry> lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<LogEntry>(lines.end() - 3, lines.end()),
              (std::vector<LogEntry>{failedLine(9, fw.v4() + " -w -F c"), ranLine(fw.v4() + " -w -F c"),
                                     error("prepare res: 1, -F blacklist exit!")}));
}

// No tool is run at all. The overflow is logged three times because the first two steps tolerate
// the -1 and go on, and the append then stops before the flush.
TEST_F(Prepare, OverflowingChainNameIsReportedAsMinusOne) {
    std::string chain = "c" + std::string(40, ' ');  // far more than 31 arguments
    EXPECT_FALSE(ctl.prepare(chain));
    EXPECT_TRUE(fw.runs().empty());
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{error("iptables argument overflow"), error("prepare add res: -1"),
                                                  error("iptables argument overflow"),
                                                  error("prepare remove res: -1"),
                                                  error("iptables argument overflow"),
                                                  error("prepare res: -1, -A output exit!")}));
}

}  // namespace
