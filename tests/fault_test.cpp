// Faults of the firewall tool at every command of enableMms and enableData:
// the tool exiting non-zero, killed by a signal or missing. Each case states
// the whole, ordered list of runs and log lines, and afterwards the process
// holds no child, running or unreaped, and no descriptor it did not hold before.
#include "expected.h"
#include "launcher_traits.h"
#include "process_census.h"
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
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zuv_test;

const char* const kPatterns[] = {"rmnet+", "pdp+", "ppp+", "uwbr+", "wimax+", "vsnet+", "ccmni+", "usb+"};
const char* const kUids[] = {"10001", "10002"};

enum class Op { Mms, Data };

const char* opName(Op op) { return op == Op::Mms ? "enableMms" : "enableData"; }

// What one command of a call is for; it decides the line logged after it.
enum class Kind { Add, Remove, Append, Flush, Mms200, Mms172, DataRule };

struct Step {
    Kind kind;
    std::string text;  // the tool's arguments joined by spaces
    std::string uid;   // empty for the preparation
    bool firstOfUid;
    std::string name;
};

// Every command a call for the two uids runs when nothing fails, in order.
std::vector<Step> planOf(Op op) {
    const std::string chain = op == Op::Mms ? "blacklist-mms" : "blacklist-data";
    std::vector<std::string> prep = prepareCommands(chain);
    std::vector<Step> plan = {{Kind::Add, prep[0], "", false, "add"},
                              {Kind::Remove, prep[1], "", false, "remove"},
                              {Kind::Append, prep[2], "", false, "append"},
                              {Kind::Flush, prep[3], "", false, "flush"}};
    for (size_t u = 0; u < 2; ++u) {
        const std::string uid = kUids[u];
        const std::string prefix = "-A " + chain + " -m owner --uid-owner " + uid;
        const std::string who = "uid" + std::to_string(u + 1) + "_";
        if (op == Op::Mms) {
            plan.push_back({Kind::Mms200, prefix + " -d 10.0.0.200 -j DROP", uid, true, who + "200"});
            plan.push_back({Kind::Mms172, prefix + " -d 10.0.0.172 -j DROP", uid, false, who + "172"});
        } else {
            for (size_t p = 0; p < 8; ++p) {
                std::string pattern = kPatterns[p];
                plan.push_back({Kind::DataRule, prefix + " -o " + pattern + " -j REJECT", uid, p == 0,
                                who + pattern.substr(0, pattern.size() - 1)});
            }
        }
    }
    return plan;
}

// How the tool fails on the run it is scripted to fail.
struct Fault {
    const char* name;
    std::vector<std::string> actions;  // script actions, without the WHEN field
    std::vector<std::string> toolLines;
    int status;
};

const Fault kFaults[] = {
    {"exit1", {"exit\t1"}, {}, 1 << 8},
    {"exit4WithMessage", {"err\tiptables: No chain/target/match by that name.", "exit\t4"},
     {"iptables: No chain/target/match by that name."}, 4 << 8},
    {"killed", {"out\tpartial output", "kill\t9"}, {"partial output"}, 9},
    {"terminated", {"kill\t15"}, {}, 15},
};

struct Expected {
    std::vector<Argv> runs;
    std::vector<LogEntry> lines;
    int result;
};

// What the call promises when the command at index failing of the plan
// fails with fault (no command fails for an index past the plan).
Expected expectedFor(Op op, const FakeFirewall& fw, size_t failing, const Fault& fault) {
    const std::string name = opName(op);
    Expected e{{}, {info(name + ": start with ")}, 1};
    std::vector<Step> plan = planOf(op);
    for (size_t i = 0; i < plan.size(); ++i) {
        const Step& step = plan[i];
        const std::string full = fw.v4() + " " + step.text;
        if (step.firstOfUid) e.lines.push_back(error("current uid is :" + step.uid));
        e.runs.push_back(fw.v4Run(step.text));
        const int res = i == failing ? 1 : 0;
        if (res) {
            for (const std::string& line : fault.toolLines) e.lines.push_back(info(line));
            e.lines.push_back(failedLine(fault.status, full));
        }
        e.lines.push_back(ranLine(full));
        const std::string resText = std::to_string(res);
        switch (step.kind) {
            case Kind::Add: e.lines.push_back(error("prepare add res: " + resText)); continue;
            case Kind::Remove: e.lines.push_back(error("prepare remove res: " + resText)); continue;
            default: break;
        }
        if (!res) continue;
        switch (step.kind) {
            case Kind::Append: e.lines.push_back(error("prepare res: 1, -A output exit!")); break;
            case Kind::Flush: e.lines.push_back(error("prepare res: 1, -F blacklist exit!")); break;
            case Kind::Mms200: e.lines.push_back(error("enableMms res: 1, 200 exit!")); break;
            case Kind::Mms172: e.lines.push_back(error("enableMms res: 1, 172 exit!")); break;
            default: e.lines.push_back(error("enableData run cmd: " + step.text + ", with res:1")); break;
        }
        if (step.kind == Kind::Append || step.kind == Kind::Flush) {
            e.lines.push_back(error(name + " res: 0, prepare failed exit!"));
        }
        e.result = 0;
        return e;
    }
    return e;
}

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
    Op op;
    size_t failing;  // index into planOf(op)
    const Fault* fault;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << opName(c.op) << " " << planOf(c.op)[c.failing].name << " " << c.fault->name;
}

class FaultAtStep : public Faults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultAtStep, ResultRunsAndLinesAreThePromisedOnes) {
    const FaultCase& c = GetParam();
    std::vector<std::string> script;
    for (const std::string& action : c.fault->actions) {
        script.push_back("#" + std::to_string(c.failing + 1) + "\t" + action);
    }
    fw.script(script);
    char list[] = "10001|10002";

    int result = call(c.op, ctl, list);

    Expected e = expectedFor(c.op, fw, c.failing, *c.fault);
    EXPECT_EQ(result, e.result);
    EXPECT_EQ(fw.runs(), e.runs);
    EXPECT_EQ(log.lines(), e.lines);
}

std::vector<FaultCase> allFaultCases() {
    std::vector<FaultCase> cases;
    for (Op op : {Op::Mms, Op::Data}) {
        std::vector<Step> plan = planOf(op);
        for (size_t i = 0; i < plan.size(); ++i) {
            // The second uid is only needed to show that its rules never run;
            // its first rule stands for all of them.
            if (plan[i].uid == kUids[1] && !plan[i].firstOfUid) continue;
            for (const Fault& fault : kFaults) cases.push_back({op, i, &fault});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultAtStep, ::testing::ValuesIn(allFaultCases()), [](const auto& info) {
    const FaultCase& c = info.param;
    return std::string(opName(c.op)) + "_" + planOf(c.op)[c.failing].name + "_" + c.fault->name;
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
    std::string tool = c.make(dir);
    DataCtl::IPTABLES_PATH = tool.c_str();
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

// A caller whose own signal handlers interrupt the runner's reads and wait
// (no SA_RESTART) still gets the tool's whole output and its true status.
TEST_F(Faults, SignalsToTheCallerInterruptNeitherOutputNorWait) {
    struct sigaction action = {};
    struct sigaction saved = {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    itimerval every = {{0, 500}, {0, 500}};
    itimerval stop = {};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    fw.script({"*\tout\tfirst", "*\tsleep\t100", "*\tout\tsecond", "*\tsleep\t100", "*\texit\t3"});
    int result = ctl.runIptablesCmd("-S", DataCtl::IPT_V4);

    // A last alarm may still be on its way; take it before the old
    // disposition (by default, ending the process) comes back.
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigset_t alarm;
    sigset_t mask;
    sigset_t pending;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &mask);
    int taken;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM)) sigwait(&alarm, &taken);
    sigaction(SIGALRM, &saved, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    EXPECT_EQ(result, 1);
    const std::string full = fw.v4() + " -S";
    EXPECT_EQ(log.lines(),
              (std::vector<LogEntry>{info("first"), info("second"), failedLine(3 << 8, full), ranLine(full)}));
}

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
    for (int i = 0; i < 1000; ++i) {
        const Kind& k = kinds[i % 5];
        DataCtl::IPTABLES_PATH = k.missing ? absent.c_str() : fw.v4().c_str();
        wrong += ctl.runIptablesCmd(k.cmd, DataCtl::IPT_V4) != k.result;
        lineCount += k.lines;
    }
    DataCtl::IPTABLES_PATH = fw.v4().c_str();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(log.lines().size(), lineCount);
    EXPECT_EQ(fw.runs().size(), 800u);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
