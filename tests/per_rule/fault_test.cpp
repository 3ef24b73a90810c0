// Faults of the firewall tool at every command of enableMms and enableData:
// the tool exiting non-zero, killed by a signal or missing. Each case states
// the whole, ordered list of runs and log lines, and afterwards the process
// holds no child, running or unreaped, and no descriptor it did not hold before.
#include "expected_runs.h"
#include "fake_firewall.h"
#include "launcher_traits.h"
#include "library_settings.h"
#include "process_census.h"
#include "replace_texts.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zuv_test;

enum class Op { Mms, Data };

const char* opName(Op op) { return op == Op::Mms ? "enableMms" : "enableData"; }

// Every run of a call for "10001|10002" when nothing fails, in order: the
// tool's arguments after its path.
const std::vector<std::string> kMmsPlan = {
    "-w -N blacklist-mms",
    "-w -D OUTPUT -j blacklist-mms",
    "-w -A OUTPUT -j blacklist-mms",
    "-w -F blacklist-mms",
    "-A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.200 -j DROP",
    "-A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.172 -j DROP",
    "-A blacklist-mms -m owner --uid-owner 10002 -d 10.0.0.200 -j DROP",
    "-A blacklist-mms -m owner --uid-owner 10002 -d 10.0.0.172 -j DROP",
};
const std::vector<std::string> kDataPlan = {
    "-w -N blacklist-data",
    "-w -D OUTPUT -j blacklist-data",
    "-w -A OUTPUT -j blacklist-data",
    "-w -F blacklist-data",
    "-A blacklist-data -m owner --uid-owner 10001 -o rmnet+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10001 -o pdp+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10001 -o ppp+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10001 -o uwbr+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10001 -o wimax+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10001 -o vsnet+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10001 -o ccmni+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10001 -o usb+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10002 -o rmnet+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10002 -o pdp+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10002 -o ppp+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10002 -o uwbr+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10002 -o wimax+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10002 -o vsnet+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10002 -o ccmni+ -j REJECT",
    "-A blacklist-data -m owner --uid-owner 10002 -o usb+ -j REJECT",
};

// One run that fails, and what the call does about it. The second uid is
// only needed to show that its rules never run; its first rule stands for
// all of them.
struct Step {
    const char* name;
    Op op;
    const char* failing;  // its arguments, as in the plan
    bool stops;           // the call ends with it: no later run, result 0
    // The lines the call logs right after the runner's two for the failed run.
    std::vector<std::string> after;
};

const Step kSteps[] = {
    {"add", Op::Mms, "-w -N blacklist-mms", false, {"prepare add res: 1"}},
    {"remove", Op::Mms, "-w -D OUTPUT -j blacklist-mms", false, {"prepare remove res: 1"}},
    {"append", Op::Mms, "-w -A OUTPUT -j blacklist-mms", true,
     {"prepare res: 1, -A output exit!", "enableMms res: 0, prepare failed exit!"}},
    {"flush", Op::Mms, "-w -F blacklist-mms", true,
     {"prepare res: 1, -F blacklist exit!", "enableMms res: 0, prepare failed exit!"}},
    {"uid1_200", Op::Mms, "-A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.200 -j DROP", true,
     {"enableMms res: 1, 200 exit!"}},
    {"uid1_172", Op::Mms, "-A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.172 -j DROP", true,
     {"enableMms res: 1, 172 exit!"}},
    {"uid2_200", Op::Mms, "-A blacklist-mms -m owner --uid-owner 10002 -d 10.0.0.200 -j DROP", true,
     {"enableMms res: 1, 200 exit!"}},
    {"add", Op::Data, "-w -N blacklist-data", false, {"prepare add res: 1"}},
    {"remove", Op::Data, "-w -D OUTPUT -j blacklist-data", false, {"prepare remove res: 1"}},
    {"append", Op::Data, "-w -A OUTPUT -j blacklist-data", true,
     {"prepare res: 1, -A output exit!", "enableData res: 0, prepare failed exit!"}},
    {"flush", Op::Data, "-w -F blacklist-data", true,
     {"prepare res: 1, -F blacklist exit!", "enableData res: 0, prepare failed exit!"}},
    {"uid1_rmnet", Op::Data, "-A blacklist-data -m owner --uid-owner 10001 -o rmnet+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o rmnet+ -j REJECT, with res:1"}},
    {"uid1_pdp", Op::Data, "-A blacklist-data -m owner --uid-owner 10001 -o pdp+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o pdp+ -j REJECT, with res:1"}},
    {"uid1_ppp", Op::Data, "-A blacklist-data -m owner --uid-owner 10001 -o ppp+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o ppp+ -j REJECT, with res:1"}},
    {"uid1_uwbr", Op::Data, "-A blacklist-data -m owner --uid-owner 10001 -o uwbr+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o uwbr+ -j REJECT, with res:1"}},
    {"uid1_wimax", Op::Data, "-A blacklist-data -m owner --uid-owner 10001 -o wimax+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o wimax+ -j REJECT, with res:1"}},
    {"uid1_vsnet", Op::Data, "-A blacklist-data -m owner --uid-owner 10001 -o vsnet+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o vsnet+ -j REJECT, with res:1"}},
    {"uid1_ccmni", Op::Data, "-A blacklist-data -m owner --uid-owner 10001 -o ccmni+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o ccmni+ -j REJECT, with res:1"}},
    {"uid1_usb", Op::Data, "-A blacklist-data -m owner --uid-owner 10001 -o usb+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o usb+ -j REJECT, with res:1"}},
    {"uid2_rmnet", Op::Data, "-A blacklist-data -m owner --uid-owner 10002 -o rmnet+ -j REJECT", true,
     {"enableData run cmd: -A blacklist-data -m owner --uid-owner 10002 -o rmnet+ -j REJECT, with res:1"}},
};

// How the tool fails on the run it is scripted to fail.
struct Fault {
    const char* name;
    std::vector<std::string> actions;  // script actions, without the WHEN field
    std::vector<std::string> toolLines;
    int status;
};

const Fault kFaults[] = {
    {"exit1", {"exit\t1"}, {}, 256},
    {"exit4WithMessage", {"err\tiptables: No chain/target/match by that name.", "exit\t4"},
     {"iptables: No chain/target/match by that name."}, 1024},
    {"killed", {"out\tpartial output", "kill\t9"}, {"partial output"}, 9},
    {"terminated", {"kill\t15"}, {}, 15},
};

int call(Op op, DataCtl& ctl, char* list) { return op == Op::Mms ? ctl.enableMms(list) : ctl.enableData(list); }

// Every test ends with no child of the test process, running or unreaped.
class Faults : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(childProcesses(), std::vector<pid_t>{});
        EXPECT_TRUE(hasNoChildToWaitFor());
    }

    FakeFirewall fw;
    LogCapture log;
    DataCtl ctl;
};

struct FaultCase {
    const Step* step;
    const Fault* fault;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << opName(c.step->op) << " " << c.step->name << " " << c.fault->name;
}

class FaultAtStep : public Faults, public ::testing::WithParamInterface<FaultCase> {};

// The whole log of each path is stated by the in-process tables of
// blacklist_test.cpp and prepare_test.cpp; here the real launcher meets a
// real failing child at every step: the runs, the failed run's lines, the
// call's lines after them and its result.
TEST_P(FaultAtStep, ResultRunsAndLinesAreThePromisedOnes) {
    const Step& step = *GetParam().step;
    const Fault& fault = *GetParam().fault;
    const std::vector<std::string>& plan = step.op == Op::Mms ? kMmsPlan : kDataPlan;
    std::vector<std::string> script;
    for (const std::string& action : fault.actions) script.push_back("~" + std::string(step.failing) + "\t" + action);
    fw.script(script);
    char list[] = "10001|10002";

    EXPECT_EQ(call(step.op, ctl, list), step.stops ? 0 : 1);

    std::vector<Argv> runs;
    for (const std::string& args : plan) {
        runs.push_back(fw.v4Run(args));
        if (step.stops && args == step.failing) break;
    }
    EXPECT_EQ(fw.runs(), runs);

    const std::string full = fw.v4() + " " + step.failing;
    std::vector<LogEntry> block;
    for (const std::string& line : fault.toolLines) block.push_back(info(line));
    block.push_back(failedLine(fault.status, full));
    block.push_back(ranLine(full));
    for (const std::string& line : step.after) block.push_back(error(line));
    std::vector<LogEntry> lines = log.lines();
    auto at = std::search(lines.begin(), lines.end(), block.begin(), block.end());
    ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
    if (step.stops) {
        EXPECT_EQ(at + static_cast<long>(block.size()), lines.end()) << "lines after the call's end";
    }
    size_t failures = std::count_if(lines.begin(), lines.end(), [](const LogEntry& line) {
        return line.text.rfind("runIptablesCmd(): res=1", 0) == 0;
    });
    EXPECT_EQ(failures, 1u) << "only the scripted run fails";
}

std::vector<FaultCase> allFaultCases() {
    std::vector<FaultCase> cases;
    for (const Step& step : kSteps) {
        for (const Fault& fault : kFaults) cases.push_back({&step, &fault});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultAtStep, ::testing::ValuesIn(allFaultCases()), [](const auto& info) {
    const FaultCase& c = info.param;
    return std::string(opName(c.step->op)) + "_" + c.step->name + "_" + c.fault->name;
});

// A tool that cannot be started fails every command: the two soft steps are
// logged and passed, the append stops the call.
struct MissingCase {
    const char* name;
    Op op;
    // Makes the unusable tool under dir and returns its path.
    std::string (*make)(const std::string& dir);
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

std::string absentTool(const std::string& dir) { return dir + "/absent-iptables"; }

std::string notExecutableTool(const std::string& dir) {
    std::string path = dir + "/plain-iptables";
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    chmod(path.c_str(), 0644);
    return path;
}

std::string directoryTool(const std::string& dir) {
    std::string path = dir + "/dir-iptables";
    mkdir(path.c_str(), 0755);
    return path;
}

class MissingTool : public Faults, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingTool, PreparationFailsAtTheAppendAndNothingRuns) {
    const MissingCase& c = GetParam();
    std::string dir = fw.v4().substr(0, fw.v4().rfind('/'));
    const std::string tool = c.make(dir);
    LibrarySettings missingTool;
    missingTool.ipv4(tool);
    char list[] = "10001";
    const std::string name = opName(c.op);

    EXPECT_EQ(call(c.op, ctl, list), 0);

    EXPECT_EQ(fw.runs(), std::vector<Argv>{});
    EXPECT_EQ(std::string(list), "10001");
    std::vector<LogEntry> lines = log.lines();
    std::vector<std::string> steps = prepareCommands(c.op == Op::Mms ? "blacklist-mms" : "blacklist-data");
    const std::vector<std::string> afterStep = {"prepare add res: 1", "prepare remove res: 1",
                                                "prepare res: 1, -A output exit!"};
    // start, then per step: the launcher's own line, failed, ran, the step's line; then the call's.
    // posix_spawn under emulation sees each failed exec as exit code 127 instead, without the
    // launcher's line.
    const bool exit127 = zuv_test::kExecFailureSeenAsExit127;
    const size_t perStep = exit127 ? 3 : 4;
    ASSERT_EQ(lines.size(), 1u + 3u * perStep + 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], info(name + ": start with "));
    for (size_t s = 0; s < 3; ++s) {
        const std::string full = tool + " " + steps[s];
        size_t at = 1 + perStep * s;
        if (!exit127) {
            const LogEntry& launcher = lines[at++];
            EXPECT_EQ(launcher.priority, 6) << launcher;
            EXPECT_NE(launcher.text.find(tool), std::string::npos) << launcher;
        }
        EXPECT_EQ(lines[at], failedLine(exit127 ? 127 << 8 : 0, full));
        EXPECT_EQ(lines[at + 1], ranLine(full));
        EXPECT_EQ(lines[at + 2], error(afterStep[s]));
    }
    EXPECT_EQ(lines.back(), error(name + " res: 0, prepare failed exit!"));
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingTool,
                         ::testing::Values(MissingCase{"mmsAbsent", Op::Mms, absentTool},
                                           MissingCase{"dataAbsent", Op::Data, absentTool},
                                           MissingCase{"mmsNotExecutable", Op::Mms, notExecutableTool},
                                           MissingCase{"dataNotExecutable", Op::Data, notExecutableTool},
                                           MissingCase{"dataDirectory", Op::Data, directoryTool}),
                         [](const auto& info) { return std::string(info.param.name); });

// Someone else (an operator, the out-of-memory killer) ends the tool while
// the runner waits for it.
class KilledFromOutside : public Faults, public ::testing::WithParamInterface<int> {};

TEST_P(KilledFromOutside, RunFailsWithTheSignalAsStatus) {
    fw.script({"*\tout\tbefore the wait", "*\tsleep\t30000"});
    const int signal = GetParam();
    std::atomic<bool> killed{false};
    std::thread killer([&] {
        // Once its first line is logged the tool is asleep; the library's
        // child is the only child of this process.
        const std::vector<LogEntry> printed = {info("before the wait")};
        for (int tries = 0; tries < 2000 && !killed; ++tries) {
            std::vector<pid_t> children = childProcesses();
            if (log.lines() == printed && children.size() == 1) {
                kill(children[0], signal);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int result = ctl.runIptablesCmd("-w -F c", DataCtl::IPT_V4);
    killer.join();

    ASSERT_TRUE(killed);
    EXPECT_EQ(result, 1);
    const std::string full = fw.v4() + " -w -F c";
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("before the wait"), failedLine(signal, full), ranLine(full)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledFromOutside, ::testing::Values(SIGKILL, SIGTERM, SIGINT),
                         [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param); });

// A tool stopped by a signal would hold the call for as long as nobody
// continues it: the stop is its failure, and it is killed and reaped (the
// census in TearDown finds no child, stopped or zombie).
TEST_F(Faults, StoppedToolFailsWithTheStopStatusAndIsReaped) {
    fw.script({"*\tout\tstopping", "*\tstop"});
    EXPECT_EQ(ctl.runIptablesCmd("-S", DataCtl::IPT_V4), 1);
    const std::string full = fw.v4() + " -S";
    // 0x137f: stopped by signal 19 (SIGSTOP).
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("stopping"), failedLine(4991, full), ranLine(full)}));
}

void onAlarm(int) {}

// SIGALRM every 500 µs to a handler installed without SA_RESTART, for as long
// as it lives: every blocking call of the calling process is interrupted.
class RepeatingAlarm {
public:
    RepeatingAlarm() {
        struct sigaction action = {};
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        const itimerval every = {{0, 500}, {0, 500}};
        ok_ = sigaction(SIGALRM, &action, &saved_) == 0 && setitimer(ITIMER_REAL, &every, nullptr) == 0;
    }
    ~RepeatingAlarm() {
        // A last alarm may still be on its way; take it before the old
        // disposition (by default, ending the process) comes back.
        const itimerval stop = {};
        setitimer(ITIMER_REAL, &stop, nullptr);
        sigset_t alarm;
        sigset_t mask;
        sigset_t pending;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &mask);
        int taken;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM)) sigwait(&alarm, &taken);
        sigaction(SIGALRM, &saved_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
    RepeatingAlarm(const RepeatingAlarm&) = delete;
    RepeatingAlarm& operator=(const RepeatingAlarm&) = delete;
    bool ok() const { return ok_; }

private:
    struct sigaction saved_ = {};
    bool ok_ = false;
};

// A caller whose own signal handlers interrupt the runner's reads and wait
// (no SA_RESTART) still gets the tool's whole output and its true status.
TEST_F(Faults, SignalsToTheCallerInterruptNeitherOutputNorWait) {
    fw.script({"*\tout\tfirst", "*\tsleep\t100", "*\tout\tsecond", "*\tsleep\t100", "*\texit\t3"});
    int result = 0;
    {
        RepeatingAlarm alarm;
        ASSERT_TRUE(alarm.ok());
        result = ctl.runIptablesCmd("-S", DataCtl::IPT_V4);
    }
    EXPECT_EQ(result, 1);
    const std::string full = fw.v4() + " -S";
    EXPECT_EQ(log.lines(),
              (std::vector<LogEntry>{info("first"), info("second"), failedLine(3 << 8, full), ranLine(full)}));
}

// A tool that closes its output and then keeps running leaves the launcher
// nothing to read: it waits for the tool's end (without a time limit, in
// waitpid itself), and an interrupted wait is tried again. The tool's exit
// code 0 is a success.
struct QuietEndCase {
    const char* name;
    std::vector<std::string> script;
    int (*call)(DataCtl& ctl);
    int result;
    std::vector<LogEntry> log;  // "$V4" stands for the IPv4 tool's path
};

void PrintTo(const QuietEndCase& c, std::ostream* out) { *out << c.name; }

class QuietEnd : public Faults, public ::testing::WithParamInterface<QuietEndCase> {};

TEST_P(QuietEnd, IsASuccessUnderARepeatingSignal) {
    const QuietEndCase& c = GetParam();
    fw.script(c.script);
    int result = -2;
    {
        RepeatingAlarm alarm;
        ASSERT_TRUE(alarm.ok());
        result = c.call(ctl);
    }
    EXPECT_EQ(result, c.result);
    std::vector<LogEntry> expected = c.log;
    for (LogEntry& line : expected) {
        const size_t at = line.text.find("$V4");
        if (at != std::string::npos) line.text.replace(at, 3, fw.v4());
    }
    EXPECT_EQ(log.lines(), expected);
}

std::vector<QuietEndCase> quietEndCases() {
    return {
        QuietEndCase{"runIptablesCmd",
                     {"*\tout\tclosing", "*\tcloseout", "*\tsleep\t300", "*\texit\t0"},
                     [](DataCtl& ctl) { return ctl.runIptablesCmd("-w -F c", DataCtl::IPT_V4); },
                     0,
                     {info("closing"), info("runIptablesCmd $V4 -w -F c")}},
        QuietEndCase{"enableMms",
                     {"~10001 -d 10.0.0.172\tcloseout", "~10001 -d 10.0.0.172\tsleep\t300"},
                     [](DataCtl& ctl) {
                         char list[] = "10001";
                         return ctl.enableMms(list);
                     },
                     1,
                     {info("enableMms: start with "), info("runIptablesCmd $V4 -w -N blacklist-mms"),
                      error("prepare add res: 0"), info("runIptablesCmd $V4 -w -D OUTPUT -j blacklist-mms"),
                      error("prepare remove res: 0"), info("runIptablesCmd $V4 -w -A OUTPUT -j blacklist-mms"),
                      info("runIptablesCmd $V4 -w -F blacklist-mms"), error("current uid is :10001"),
                      info("runIptablesCmd $V4 -A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.200 -j DROP"),
                      info("runIptablesCmd $V4 -A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.172 -j DROP")}},
        // Under the time limit the launcher keeps watching instead of blocking in waitpid.
        QuietEndCase{"replaceMmsBlacklist",
                     {"~--noflush\tcloseout", "~--noflush\tsleep\t300"},
                     [](DataCtl&) { return replaceMmsBlacklist("10003"); },
                     1,
                     {info("replaceMmsBlacklist: IPv4 committed, uids 1, rules 3")}}};
}

INSTANTIATE_TEST_SUITE_P(Cases, QuietEnd, ::testing::ValuesIn(quietEndCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller near its descriptor limit: with too few free descriptors the
// launch fails (pipe or spawn) and says so; with enough, the tool runs. On
// every path the descriptors the launch took are given back.
TEST_F(Faults, RunsAtTheDescriptorLimitFailCleanlyOrSucceed) {
    fw.script({"*\tout\tran"});
    const std::string full = fw.v4() + " -S";
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Fill the holes below the highest open descriptor, so that the limit
    // alone decides how many are free.
    std::vector<int> fillers;
    int highest = 0;
    for (const std::string& fd : openDescriptors()) highest = std::max(highest, std::stoi(fd));
    for (int fd = 0; fd < highest; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) fillers.push_back(fcntl(highest, F_DUPFD_CLOEXEC, fd));
    }
    const std::vector<std::string> before = openDescriptors();
    bool succeededOnce = false;
    for (rlim_t room = 0; room <= 8; ++room) {
        SCOPED_TRACE("free descriptors: " + std::to_string(room));
        log.clear();
        const size_t runsBefore = fw.runs().size();
        // Only the run itself happens under the tight limit: the sanitizers'
        // own checks need descriptors too.
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(highest) + 1 + room;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        const int result = ctl.runIptablesCmd("-S", DataCtl::IPT_V4);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        std::vector<LogEntry> lines = log.lines();
        if (result == 0) {
            succeededOnce = true;
            EXPECT_EQ(lines, (std::vector<LogEntry>{info("ran"), ranLine(full)}));
            EXPECT_EQ(fw.runs().size(), runsBefore + 1);
        } else {
            // Once a run succeeded, more room never makes it fail.
            EXPECT_FALSE(succeededOnce);
            EXPECT_EQ(result, 1);
            ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
            EXPECT_EQ(lines[0].priority, 6);
            EXPECT_NE(lines[0].text.find(fw.v4()), std::string::npos) << lines[0];
            EXPECT_EQ(lines[1], failedLine(0, full));
            EXPECT_EQ(lines[2], ranLine(full));
            EXPECT_EQ(fw.runs().size(), runsBefore);
        }
        EXPECT_EQ(openDescriptors(), before);
    }
    EXPECT_TRUE(succeededOnce);
    for (int fd : fillers) close(fd);
}

// 1,000 runs of every kind of outcome leave the descriptor table as it was.
TEST_F(Faults, ThousandMixedRunsLeakNoDescriptor) {
    fw.script({"~fails\texit\t1", "~killed\tkill\t9", "~talks\tout\tto stdout", "~talks\terr\tto stderr"});
    const std::string absent = fw.v4() + "-absent";
    struct Kind {
        const char* cmd;
        bool missing;
        int result;
        size_t lines;
    };
    const Kind kinds[] = {
        {"-w -N ok", false, 0, 1},     {"-w -N fails", false, 1, 2}, {"-w -N killed", false, 1, 2},
        {"-w -N missing", true, 1, zuv_test::kExecFailureSeenAsExit127 ? 2u : 3u}, {"-w -N talks", false, 0, 3},
    };
    const std::vector<std::string> before = openDescriptors();
    size_t wrong = 0;
    size_t lineCount = 0;
    {
        LibrarySettings tools;
        for (int i = 0; i < 1000; ++i) {
            const Kind& k = kinds[i % 5];
            tools.ipv4(k.missing ? absent : fw.v4());
            wrong += ctl.runIptablesCmd(k.cmd, DataCtl::IPT_V4) != k.result;
            lineCount += k.lines;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(log.lines().size(), lineCount);
    EXPECT_EQ(fw.runs().size(), 800u);
    EXPECT_EQ(openDescriptors(), before);
}

// ---- Replace calls whose tool cannot be started -------------------------

// Where the tools of one family are not there to be run: under a base path
// whose "-save" and "-restore" are absent, not executable, or only the save
// there.
enum class Unstartable { Absent, NotExecutable, RestoreAbsent };

struct UnstartableCase {
    const char* name;
    bool data;
    bool ipv6;  // the IPv6 tool is the unstartable one (IPv4's is the fake)
    Unstartable how;
    // The run, counted within the call, that reads IPv4 before the put-back
    // (0: none). It prints the list as the first commit left it, so that
    // the put-back goes ahead.
    int putBackRead;
    int runsPerCall;
    // The call's lines; "$TOOL" stands for the run that cannot be started,
    // "$CAUSE" for the launcher's line about it and "$FAILED" for how the
    // call names the failure.
    std::vector<LogEntry> log;
};

void PrintTo(const UnstartableCase& c, std::ostream* out) { *out << c.name; }

class UnstartableReplace : public Faults, public ::testing::WithParamInterface<UnstartableCase> {};

// Each launch that fails to start gives back every descriptor it took, on
// the read (captured output) and the commit (input) alike; a hundred calls
// leave the descriptor table as it was.
TEST_P(UnstartableReplace, HundredCallsLeakNoDescriptor) {
    const UnstartableCase& c = GetParam();
    const std::string dir = fw.v4().substr(0, fw.v4().rfind('/'));
    const std::string base = dir + "/unstartable-tables";
    std::string unstartable = base + "-save";
    const char* reason = "No such file or directory";
    if (c.how == Unstartable::NotExecutable) {
        std::ofstream(base + "-save") << "#!/bin/sh\nexit 0\n";
        chmod((base + "-save").c_str(), 0644);
        reason = "Permission denied";
    } else if (c.how == Unstartable::RestoreAbsent) {
        ASSERT_EQ(symlink(fw.v4().c_str(), (base + "-save").c_str()), 0);
        unstartable = base + "-restore";
    }
    LibrarySettings unstartableTool;
    if (c.ipv6) {
        unstartableTool.ipv6(base);
    } else {
        unstartableTool.ipv4(base);
    }

    std::vector<LogEntry> expected;
    const bool exit127 = zuv_test::kExecFailureSeenAsExit127;
    for (const LogEntry& line : c.log) {
        std::string text = line.text;
        if (text == "$CAUSE") {
            if (exit127) continue;
            text = "launch $TOOL: " + std::string(zuv_test::kExecStep) + ": " + reason;
        }
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"$TOOL", unstartable},
                                           {"$FAILED", exit127 ? "exited with 127" : "could not be started"}}) {
            const size_t at = text.find(token);
            if (at != std::string::npos) text.replace(at, token.size(), value);
        }
        expected.push_back({line.priority, text});
    }

    const std::vector<std::string> before = openDescriptors();
    for (int call = 0; call < 100; ++call) {
        if (c.putBackRead > 0) {
            const std::string when = "#" + std::to_string(call * c.runsPerCall + c.putBackRead) + "\tout\t";
            std::vector<std::string> script;
            std::istringstream saved(kSavedDataTwoV4);
            for (std::string line; std::getline(saved, line);) script.push_back(when + line);
            fw.script(script);
        }
        log.clear();
        EXPECT_EQ(c.data ? replaceDataBlacklist("10001|10003") : replaceMmsBlacklist("10003"), 0);
        if (call == 0) {
            EXPECT_EQ(log.lines(), expected);
        }
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(fw.runs().size(), static_cast<size_t>(100 * c.runsPerCall));
}

std::vector<UnstartableCase> unstartableCases() {
    return {
        {"saveAbsent", true, false, Unstartable::Absent, 0, 0,
         {error("$CAUSE"), error("replaceDataBlacklist: IPv4 read failed ($FAILED); firewall unchanged")}},
        {"saveNotExecutable", false, false, Unstartable::NotExecutable, 0, 0,
         {error("$CAUSE"), error("replaceMmsBlacklist: IPv4 read failed ($FAILED); firewall unchanged")}},
        {"restoreAbsent", true, false, Unstartable::RestoreAbsent, 0, 2,
         {error("$CAUSE"), error("replaceDataBlacklist: IPv4 commit failed ($FAILED); firewall unchanged")}},
        {"ipv6SaveAbsent", true, true, Unstartable::Absent, 3, 4,
         {info("replaceDataBlacklist: IPv4 committed, uids 2, rules 6"), error("$CAUSE"),
          error("replaceDataBlacklist: IPv6 read failed ($FAILED); IPv4 put back, firewall unchanged")}},
        {"ipv6RestoreAbsent", true, true, Unstartable::RestoreAbsent, 5, 6,
         {info("replaceDataBlacklist: IPv4 committed, uids 2, rules 6"), error("$CAUSE"),
          error("replaceDataBlacklist: IPv6 commit failed ($FAILED); IPv4 put back, firewall unchanged")}},
    };
}

INSTANTIATE_TEST_SUITE_P(Tools, UnstartableReplace, ::testing::ValuesIn(unstartableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
