// DataCtl::prepare with the launcher recorded in-process: the whole, ordered
// list of runs and log lines for each way the four steps can end.
#include "expected_runs.h"
#include "launch_recorder.h"
#include "log_capture.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zuv_test;

// Where the launcher is recorded the library runs the built-in path.
const ExpectedRuns v4(kIptables);

// gtest builds a new fixture for each test. Members are constructed in declared order and
// destroyed in reverse, so the recorder and the log capture are in place before ctl exists and
// outlast it.
class Prepare : public ::testing::Test {
protected:
    LaunchRecorder launcher;
    LogCapture log;
    DataCtl ctl;
};

// One way the create and remove steps can end. answers pairs a command's full argument vector with
// the outcome to play back; a command without an entry succeeds, as allSucceed shows with its
// empty list. lines is the complete log in order, not an excerpt.
struct SoftFailureCase {
    const char* name;
    std::vector<std::pair<Argv, RunOutcome>> answers;
    std::vector<LogEntry> lines;
};

void PrintTo(const SoftFailureCase& c, std::ostream* out) { *out << c.name; }

class PrepareSoftFailure : public Prepare, public ::testing::WithParamInterface<SoftFailureCase> {};

// Creating a chain that exists, or removing a jump that is not there, is
// expected on every call after the first or before it.
TEST_P(PrepareSoftFailure, FailedCreateOrRemoveDoesNotStopPreparation) {
    // The outcomes have to be registered first, since prepare launches its commands during the
    // call.
    for (const auto& answer : GetParam().answers) launcher.answer(answer.first, answer.second);
    EXPECT_TRUE(ctl.prepare("blacklist-x"));
    // The expected runs do not depend on the case; only the log lines tell the outcomes apart.
    EXPECT_EQ(launcher.runs(), v4.prepareRuns("blacklist-x"));
    EXPECT_EQ(log.lines(), GetParam().lines);
}

// An answer is registered under the whole argument vector, so the chain name here has to be the
// one the test passes to prepare.
const Argv kCreate = {kIptables, "-w", "-N", "blacklist-x"};
const Argv kRemove = {kIptables, "-w", "-D", "OUTPUT", "-j", "blacklist-x"};

// A failed run logs two lines, the failure with its raw wait status and then the command. Exit
// code 1 sits in the second byte of that status, 1 * 256 = 256; death by signal 9 gives plain 9; a
// launch that never started shows 0. All three become "res: 1", so the prepare lines alone cannot
// tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareSoftFailure,
    ::testing::Values(
        SoftFailureCase{"allSucceed",
                        {},
                        {v4.ran("-w -N blacklist-x"), error("prepare add res: 0"),
                         v4.ran("-w -D OUTPUT -j blacklist-x"), error("prepare remove res: 0"),
                         v4.ran("-w -A OUTPUT -j blacklist-x"), v4.ran("-w -F blacklist-x")}},
        SoftFailureCase{"freshFirewall",
                        {{kRemove, exitsWith(1)}},
                        {v4.ran("-w -N blacklist-x"), error("prepare add res: 0"),
                         v4.failed(256, "-w -D OUTPUT -j blacklist-x"), v4.ran("-w -D OUTPUT -j blacklist-x"),
                         error("prepare remove res: 1"), v4.ran("-w -A OUTPUT -j blacklist-x"),
                         v4.ran("-w -F blacklist-x")}},
        SoftFailureCase{"chainExists",
                        {{kCreate, exitsWith(1)}},
                        {v4.failed(256, "-w -N blacklist-x"), v4.ran("-w -N blacklist-x"), error("prepare add res: 1"),
                         v4.ran("-w -D OUTPUT -j blacklist-x"), error("prepare remove res: 0"),
                         v4.ran("-w -A OUTPUT -j blacklist-x"), v4.ran("-w -F blacklist-x")}},
        SoftFailureCase{"bothFail",
                        {{kCreate, exitsWith(1)}, {kRemove, exitsWith(1)}},
                        {v4.failed(256, "-w -N blacklist-x"), v4.ran("-w -N blacklist-x"), error("prepare add res: 1"),
                         v4.failed(256, "-w -D OUTPUT -j blacklist-x"), v4.ran("-w -D OUTPUT -j blacklist-x"),
                         error("prepare remove res: 1"), v4.ran("-w -A OUTPUT -j blacklist-x"),
                         v4.ran("-w -F blacklist-x")}},
        SoftFailureCase{"bothFailOtherwise",
                        {{kCreate, killedBy(9)}, {kRemove, notStarted()}},
                        {v4.failed(9, "-w -N blacklist-x"), v4.ran("-w -N blacklist-x"), error("prepare add res: 1"),
                         v4.failed(0, "-w -D OUTPUT -j blacklist-x"), v4.ran("-w -D OUTPUT -j blacklist-x"),
                         error("prepare remove res: 1"), v4.ran("-w -A OUTPUT -j blacklist-x"),
                         v4.ran("-w -F blacklist-x")}}),
    [](const auto& info) { return std::string(info.param.name); });

// One command whose failure must make prepare return false. Only the end of the log is compared;
// the create and remove lines before it are not checked here.
struct HardFailureCase {
    const char* name;
    Argv failing;
    RunOutcome outcome;
    // The complete list, ending with the failing command: three runs when the append fails, four
    // when the flush does.
    std::vector<Argv> runs;
    std::vector<LogEntry> tail;  // the last lines logged
};

void PrintTo(const HardFailureCase& c, std::ostream* out) { *out << c.name; }

class PrepareHardFailure : public Prepare, public ::testing::WithParamInterface<HardFailureCase> {};

TEST_P(PrepareHardFailure, FailedAppendOrFlushFailsAndRunsNothingAfter) {
    launcher.answer(GetParam().failing, GetParam().outcome);
    EXPECT_FALSE(ctl.prepare("c"));
    EXPECT_EQ(launcher.runs(), GetParam().runs);
    // A local copy, so that both iterators of the range below belong to one vector.
    std::vector<LogEntry> lines = log.lines();
    const std::vector<LogEntry>& tail = GetParam().tail;
    // With fewer lines than the tail has, the subtraction below would step before begin(), which
    // is undefined; ASSERT ends the test first.
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<LogEntry>(lines.end() - static_cast<long>(tail.size()), lines.end()), tail);
}

// The last line names the step that failed, and the statuses 256, 0 and 9 all come out as "res: 1"
// here too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareHardFailure,
    ::testing::Values(
        HardFailureCase{"appendExits1",
                        {kIptables, "-w", "-A", "OUTPUT", "-j", "c"},
                        exitsWith(1),
                        {{kIptables, "-w", "-N", "c"},
                         {kIptables, "-w", "-D", "OUTPUT", "-j", "c"},
                         {kIptables, "-w", "-A", "OUTPUT", "-j", "c"}},
                        {v4.failed(256, "-w -A OUTPUT -j c"), v4.ran("-w -A OUTPUT -j c"),
                         error("prepare res: 1, -A output exit!")}},
        HardFailureCase{"appendNotStarted",
                        {kIptables, "-w", "-A", "OUTPUT", "-j", "c"},
                        notStarted(),
                        {{kIptables, "-w", "-N", "c"},
                         {kIptables, "-w", "-D", "OUTPUT", "-j", "c"},
                         {kIptables, "-w", "-A", "OUTPUT", "-j", "c"}},
                        {v4.failed(0, "-w -A OUTPUT -j c"), v4.ran("-w -A OUTPUT -j c"),
                         error("prepare res: 1, -A output exit!")}},
        HardFailureCase{"flushKilled",
                        {kIptables, "-w", "-F", "c"},
                        killedBy(9),
                        {{kIptables, "-w", "-N", "c"},
                         {kIptables, "-w", "-D", "OUTPUT", "-j", "c"},
                         {kIptables, "-w", "-A", "OUTPUT", "-j", "c"},
                         {kIptables, "-w", "-F", "c"}},
                        {v4.failed(9, "-w -F c"), v4.ran("-w -F c"), error("prepare res: 1, -F blacklist exit!")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The spaces in the name split the command into too many arguments, so a step yields -1 without
// launching anything. Create and remove tolerate -1 like any other failure, but the append does
// not, so prepare stops there: three overflow lines and not four, as the flush is never tried.
TEST_F(Prepare, OverflowingChainNameIsReportedAsMinusOne) {
    std::string chain = "c" + std::string(40, ' ');  // far more than 31 arguments
    EXPECT_FALSE(ctl.prepare(chain));
    EXPECT_TRUE(launcher.runs().empty());
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{error("iptables argument overflow"), error("prepare add res: -1"),
                                                  error("iptables argument overflow"),
                                                  error("prepare remove res: -1"),
                                                  error("iptables argument overflow"),
                                                  error("prepare res: -1, -A output exit!")}));
}

}  // namespace
