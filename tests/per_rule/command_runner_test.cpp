// The command runner against the fake tool: what is run, what is logged,
// what is returned. How the two families' results combine is stated with the
// launcher recorded in-process.
#include "expected_runs.h"
#include "fake_firewall.h"
#include "launch_recorder.h"
#include "launcher_traits.h"
#include "library_settings.h"
#include "log_capture.h"
#include "process_census.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zuv_test::Argv;
using zuv_test::error;
using zuv_test::exitsWith;
using zuv_test::ExpectedRuns;
using zuv_test::failedLine;
using zuv_test::FakeFirewall;
using zuv_test::info;
using zuv_test::LaunchRecorder;
using zuv_test::LibrarySettings;
using zuv_test::LogCapture;
using zuv_test::LogEntry;
using zuv_test::ranLine;
using zuv_test::RunOutcome;

// Members are built in declaration order, and v4 takes its path from fw, so fw has to stay
// declared ahead of it.
class Runner : public ::testing::Test {
protected:
    FakeFirewall fw;
    const ExpectedRuns v4{fw.v4()};
    LogCapture log;
    DataCtl ctl;

    // Builds the whole line, path, space and command, which is the text the length limit applies
    // to.
    std::string v4Text(const std::string& cmd) const { return fw.v4() + " " + cmd; }
};

TEST_F(Runner, RunsTheIPv4ToolWithTheCommandSplitAtSpaces) {
    EXPECT_EQ(ctl.runIptablesCmd("-w -N blacklist-data", DataCtl::IPT_V4), 0);
    EXPECT_EQ(fw.runs(), std::vector<Argv>{fw.v4Run("-w -N blacklist-data")});
    EXPECT_EQ(log.lines(), std::vector<LogEntry>{v4.ran("-w -N blacklist-data")});
}

// The 7 is cast in to show that the choice is zero or non-zero, not a match against IPT_V6.
TEST_F(Runner, AnyNonZeroVersionSelectsTheIPv6Tool) {
    EXPECT_EQ(ctl.runIptablesCmd("-S", DataCtl::IPT_V6), 0);
    EXPECT_EQ(ctl.runIptablesCmd("-S", static_cast<DataCtl::IptIpVersion>(7)), 0);
    EXPECT_EQ(fw.runs(), (std::vector<Argv>{fw.v6Run("-S"), fw.v6Run("-S")}));
}

// The path and the command are joined by a space before the split, so an empty command still
// leaves one empty argument after the path. "-F  x " gives four: "-F", an empty one for the
// doubled space, "x", and an empty one for the trailing space.
TEST_F(Runner, EmptyAndDoubledSpacesBecomeEmptyArguments) {
    EXPECT_EQ(ctl.runIptablesCmd("", DataCtl::IPT_V4), 0);
    EXPECT_EQ(ctl.runIptablesCmd("-F  x ", DataCtl::IPT_V4), 0);
    EXPECT_EQ(fw.runs(), (std::vector<Argv>{{fw.v4(), ""}, {fw.v4(), "-F", "", "x", ""}}));
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{v4.ran(""), v4.ran("-F  x ")}));
}

// Gives count one-letter arguments, so 3 makes "a a a". A count below 1 still gives a single "a".
std::string argsOfCount(int count) {
    std::string text = "a";
    for (int i = 1; i < count; ++i) text += " a";
    return text;
}

// The path takes one of the argument places: 30 arguments plus the path make 31 and run, 31 plus
// the path make 32 and are refused with -1.
TEST_F(Runner, ThirtyOneArgumentsWithThePathRunThirtyTwoOverflow) {
    EXPECT_EQ(ctl.runIptablesCmd(argsOfCount(30).c_str(), DataCtl::IPT_V4), 0);
    ASSERT_EQ(fw.runs().size(), 1u);
    EXPECT_EQ(fw.runs()[0].size(), 31u);
    // Drops the first run's line, so that the last check sees only what the refused command
    // logged.
    log.clear();

    EXPECT_EQ(ctl.runIptablesCmd(argsOfCount(31).c_str(), DataCtl::IPT_V4), -1);
    // Still the one run from before: the overflow is found before the tool is launched.
    EXPECT_EQ(fw.runs().size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<LogEntry>{error("iptables argument overflow")});
}

// The whole command line (path, a space, the command) against the 1,024-byte
// buffer, its closing NUL included: 1,023 bytes fit, 1,024 do not.
struct LengthCase {
    const char* name;
    size_t length;     // of the whole line
    const char* lead;  // the command's start; 'x' fills the rest
    bool runs;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

// Runner is already a Test, so the parameter comes from WithParamInterface; TestWithParam would
// bring in a second Test base.
class RunnerLength : public Runner, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RunnerLength, TextThatDoesNotFitTheBufferIsRefusedNotCut) {
    const LengthCase& c = GetParam();
    const std::string lead = c.lead;
    // Pads the command until the whole line has the wanted length. With a 20-byte path, length
    // 1023 and lead "-w -F ", that is 1023 - 21 - 6 = 996 letters. The subtraction is unsigned, so
    // the path and lead must be shorter than the length, or it wraps to a huge count.
    const std::string fill(c.length - (fw.v4().size() + 1) - lead.size(), 'x');
    const std::string cmd = lead + fill;
    ASSERT_EQ(v4Text(cmd).size(), c.length);

    const int result = ctl.runIptablesCmd(cmd.c_str(), DataCtl::IPT_V4);

    if (c.runs) {
        EXPECT_EQ(result, 0);
        // The fill has no spaces and is one argument however long it is; a non-empty lead adds
        // "-w" and "-F" in front of it.
        const Argv whole = lead.empty() ? Argv{fw.v4(), fill} : Argv{fw.v4(), "-w", "-F", fill};
        EXPECT_EQ(fw.runs(), std::vector<Argv>{whole});
        // liblog cuts a message to 1,023 bytes: the line shows the command's start.
        EXPECT_EQ(log.lines(), std::vector<LogEntry>{info(("runIptablesCmd " + v4Text(cmd)).substr(0, 1023))});
    } else {
        EXPECT_EQ(result, -1);
        // A refused line must not reach the tool even in a shortened form, since a cut command
        // could name a different chain or rule.
        EXPECT_EQ(fw.runs(), std::vector<Argv>{});
        EXPECT_EQ(log.lines(), std::vector<LogEntry>{error("iptables argument overflow")});
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, RunnerLength,
                         ::testing::Values(LengthCase{"oneArgument1023Fits", 1023, "", true},
                                           LengthCase{"flush1022Fits", 1022, "-w -F ", true},
                                           LengthCase{"flush1023Fits", 1023, "-w -F ", true},
                                           LengthCase{"oneArgument1024IsRefused", 1024, "", false},
                                           LengthCase{"flush1024IsRefused", 1024, "-w -F ", false},
                                           LengthCase{"flush1025IsRefused", 1025, "-w -F ", false},
                                           LengthCase{"flush1029IsRefused", 1029, "-w -F ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExitCase {
    const char* name;
    std::string scriptLine;
    // The raw wait status, not the exit code: an exit code sits in the second byte, so exit 1 is
    // 256, while a killing signal sits in the low bits, so signal 9 is 9.
    int status;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class RunnerExit : public Runner, public ::testing::WithParamInterface<ExitCase> {};

// Every kind of failure returns plain 1, and the status shows up only in the log. The failure line
// comes first, and the line for the run follows it even though the run failed.
TEST_P(RunnerExit, FailureIsJudgedFromTheWaitStatusAndLoggedWithIt) {
    fw.script({GetParam().scriptLine});
    EXPECT_EQ(ctl.runIptablesCmd("-w -F c", DataCtl::IPT_V4), 1);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{v4.failed(GetParam().status, "-w -F c"), v4.ran("-w -F c")}));
}

INSTANTIATE_TEST_SUITE_P(Cases, RunnerExit,
                         ::testing::Values(ExitCase{"exit1", "*\texit\t1", 256},
                                           ExitCase{"exit255", "*\texit\t255", 255 << 8},
                                           ExitCase{"killed", "*\tkill\t9", 9},
                                           ExitCase{"terminated", "*\tkill\t15", 15}),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output and standard error end up in the same log at the same level, in the order
// written, ahead of the failure and run lines.
TEST_F(Runner, ToolOutputIsLoggedLineByLineBeforeTheOutcome) {
    fw.script({"*\tout\tfirst line", "*\terr\tsecond line", "*\texit\t1"});
    EXPECT_EQ(ctl.runIptablesCmd("-S", DataCtl::IPT_V4), 1);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("first line"), info("second line"), v4.failed(256, "-S"),
                                                  v4.ran("-S")}));
}

// The tool leaves a sleeper holding its output: the run ends with the tool,
// with what it printed, and the sleeper is still there to prove it (ctest's
// timeout catches a runner that waits for it). FakeFirewall kills it.
TEST_F(Runner, RunEndsWithTheToolNotWithWhatHoldsItsOutput) {
    // The exit code 2 appears below as status 512, which is 2 << 8.
    fw.script({"*\tout\tleft behind", "*\tlinger\t60000", "*\texit\t2"});
    EXPECT_EQ(ctl.runIptablesCmd("-S", DataCtl::IPT_V4), 1);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("left behind"), v4.failed(512, "-S"), v4.ran("-S")}));
    ASSERT_EQ(fw.lingerers().size(), 1u);
    EXPECT_NE(zuv_test::processState(fw.lingerers()[0]), '?');
}

// How a failed exec shows depends on the launcher: it either reports the error itself, leaving no
// child status and so 0, or yields a child that exits with 127. The result is 1 both ways.
TEST_F(Runner, MissingToolFailsWithStatusZero) {
    std::string missing = fw.v4() + "-missing";
    LibrarySettings missingTool;
    missingTool.ipv4(missing);
    EXPECT_EQ(ctl.runIptablesCmd("-S", DataCtl::IPT_V4), 1);
    std::vector<LogEntry> lines = log.lines();
    if (zuv_test::kExecFailureSeenAsExit127) {
        // The launcher saw a child that exited with 127: a failed run all the same.
        EXPECT_EQ(lines, (std::vector<LogEntry>{failedLine(127 << 8, missing + " -S"), ranLine(missing + " -S")}));
        return;
    }
    // Has to be an ASSERT, because the checks below index three lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].priority, 6);
    // Only the path is looked for, which leaves the rest of the launcher error's wording open.
    EXPECT_NE(lines[0].text.find(missing), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], failedLine(0, missing + " -S"));
    EXPECT_EQ(lines[2], ranLine(missing + " -S"));
}

// A null command returns 1, like a failed run, and not the -1 of an overflow. The two calls
// together log two lines.
TEST_F(Runner, NullCommandRunsNothing) {
    EXPECT_EQ(ctl.runIptablesCmd(nullptr, DataCtl::IPT_V4), 1);
    EXPECT_EQ(ctl.runIpxtablesCmd(nullptr), 1);
    EXPECT_TRUE(fw.runs().empty());
    std::vector<LogEntry> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, 6);
    EXPECT_EQ(lines[1].priority, 6);
}

TEST_F(Runner, LinesCarryTheDefaultTag) {
    ctl.runIptablesCmd("-S", DataCtl::IPT_V4);
    // Stops the test here when nothing was logged, as the next line reads the first tag.
    ASSERT_FALSE(log.tags().empty());
    EXPECT_EQ(log.tags()[0], program_invocation_short_name);
}

// How the two runs end is the point here, not a child's: the launcher is
// recorded in-process, the tools at their built-in paths.
struct BothCase {
    const char* name;
    RunOutcome v4;
    RunOutcome v6;
    int result;
};

void PrintTo(const BothCase& c, std::ostream* out) { *out << c.name; }

// Does not build on Runner, whose FakeFirewall would put its own tool paths in place of the
// built-in ones expected here.
class RunnerBoth : public ::testing::TestWithParam<BothCase> {
protected:
    LaunchRecorder launcher;
    LogCapture log;
    DataCtl ctl;
};

// Answers are numbered from 1 in launch order, IPv4 first and IPv6 second. Both launches are
// expected in every case, so a failing IPv4 run must not keep the IPv6 one from happening.
TEST_P(RunnerBoth, RunsBothToolsWithLockWaitAndOrsTheResults) {
    launcher.answerRun(1, GetParam().v4);
    launcher.answerRun(2, GetParam().v6);
    EXPECT_EQ(ctl.runIpxtablesCmd("-N c"), GetParam().result);
    EXPECT_EQ(launcher.runs(), (std::vector<Argv>{{"/system/bin/iptables", "-w", "-N", "c"},
                                                  {"/system/bin/ip6tables", "-w", "-N", "c"}}));
}

// An exit code of 3 still gives 1, and two failures give 1 | 1 = 1, where adding them up would
// give 2.
INSTANTIATE_TEST_SUITE_P(Cases, RunnerBoth,
                         ::testing::Values(BothCase{"bothSucceed", exitsWith(0), exitsWith(0), 0},
                                           BothCase{"v4Fails", exitsWith(1), exitsWith(0), 1},
                                           BothCase{"v6Fails", exitsWith(0), exitsWith(3), 1},
                                           BothCase{"bothFail", exitsWith(1), exitsWith(1), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The command is too long once "-w " is in front, before a path is even added. One error line is
// expected for the pair, not one per tool.
TEST_F(Runner, BothToolsOverflowWhenTheLockedCommandDoesNotFit) {
    std::string cmd(DataCtl::MAX_CMD_LEN - 3, 'x');  // "-w " makes it 1024 long
    EXPECT_EQ(ctl.runIpxtablesCmd(cmd.c_str()), -1);
    EXPECT_TRUE(fw.runs().empty());
    EXPECT_EQ(log.lines(), std::vector<LogEntry>{error("iptables argument overflow")});
}

TEST_F(Runner, OverflowUnderOneToolMakesTheWholeResultOverflow) {
    // A command that fits beside the IPv4 tool's path but not beside a longer IPv6 one.
    fw.useV6PathOfLength(200);
    // Takes off the closing NUL, the path, the space after it and "-w ", so the IPv4 line is
    // exactly 1,023 bytes. With a 20-byte path the command has 999 letters: 20 + 1 + 3 + 999 =
    // 1023.
    std::string cmd(DataCtl::MAX_CMD_LEN - 1 - fw.v4().size() - 1 - 3, 'x');
    // The IPv4 run succeeds with 0 and the IPv6 one overflows with -1; 0 | -1 is -1. So -1 from
    // this call does not mean that nothing ran: the IPv4 rule is already in place.
    EXPECT_EQ(ctl.runIpxtablesCmd(cmd.c_str()), -1);
    EXPECT_EQ(fw.runs(), (std::vector<Argv>{{fw.v4(), "-w", cmd}}));
}

}  // namespace
