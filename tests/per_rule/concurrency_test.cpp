// The library under concurrent callers: sixteen threads creating the
// controller at once, and sixteen threads running the tool at once, each
// with its own outcome. Built for ThreadSanitizer as well as natively.
#include "expected_runs.h"
#include "fake_firewall.h"
#include "process_census.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zuv_test;

constexpr int kThreads = 16;

// Lets every thread through at once, so that the calls really overlap.
class StartBarrier {
public:
    explicit StartBarrier(int count) : waiting_(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) {
            open_.notify_all();
            return;
        }
        open_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};

// What one race for the controller saw, sent from the child that ran it.
struct InitRace {
    int answeredBeforeInit;  // enableData before any initZuvDataCtl
    int nullResults;
    int distinctResults;
    int lines;
    int otherLines;  // lines that are not exactly the creation line
};

InitRace raceForTheController() {
    InitRace race = {};
    LogCapture log;
    char list[] = "10001";
    race.answeredBeforeInit = enableData(list);

    StartBarrier barrier(kThreads);
    std::vector<DataCtl*> results(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            barrier.arriveAndWait();
            results[t] = initZuvDataCtl();
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::set<DataCtl*> distinct(results.begin(), results.end());
    for (DataCtl* result : results) race.nullResults += result == nullptr;
    race.distinctResults = static_cast<int>(distinct.size());
    std::vector<LogEntry> lines = log.lines();
    race.lines = static_cast<int>(lines.size());
    for (const LogEntry& line : lines) race.otherLines += !(line == info("DataCtl new obj "));
    return race;
}

// The controller can be created only once per process, so every race runs
// in a child forked before this process ever created one.
TEST(ConcurrentInit, SixteenFirstCallsGetOneInstanceAndSixteenLines) {
    const int kRaces = 20;
    for (int r = 0; r < kRaces; ++r) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            InitRace race = raceForTheController();
            _exit(write(fds[1], &race, sizeof race) == static_cast<ssize_t>(sizeof race) ? 0 : 1);
        }
        close(fds[1]);
        InitRace race = {};
        ssize_t got = read(fds[0], &race, sizeof race);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "race " << r << " status " << status;
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof race)) << "race " << r;
        EXPECT_EQ(race.answeredBeforeInit, 0) << "race " << r;
        EXPECT_EQ(race.nullResults, 0) << "race " << r;
        EXPECT_EQ(race.distinctResults, 1) << "race " << r;
        EXPECT_EQ(race.lines, kThreads) << "race " << r;
        EXPECT_EQ(race.otherLines, 0) << "race " << r;
    }
    EXPECT_TRUE(hasNoChildToWaitFor());
}

// How thread t's tool answers: t % 4 picks the kind, so each kind runs on
// four threads at once.
enum class Outcome { TalksAndSucceeds, ComplainsAndExits, TalksAndIsKilled, SilentSuccess };

Outcome outcomeOf(int t) { return static_cast<Outcome>(t % 4); }

std::string tagOf(int t) { return "tag-" + std::to_string(100 + t); }

// Long enough that two of them cross the runner's read size, and unique to
// the thread and line, so a torn or mixed line can match nothing.
std::string toolLine(int t, int n) {
    std::string line = "thread " + std::to_string(t) + " line " + std::to_string(n) + " ";
    line += std::string(600, static_cast<char>('a' + t));
    return line + " end " + tagOf(t);
}

std::vector<std::string> scriptOf(int t) {
    const std::string when = "~" + tagOf(t) + "\t";
    switch (outcomeOf(t)) {
        case Outcome::TalksAndSucceeds:
            return {when + "out\t" + toolLine(t, 1), when + "err\t" + toolLine(t, 2), when + "exit\t0"};
        case Outcome::ComplainsAndExits: return {when + "err\t" + toolLine(t, 1), when + "exit\t" + std::to_string(t)};
        case Outcome::TalksAndIsKilled: return {when + "out\t" + toolLine(t, 1), when + "kill\t9"};
        case Outcome::SilentSuccess: return {};
    }
    return {};
}

class ConcurrentRuns : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(childProcesses(), std::vector<pid_t>{});
        EXPECT_TRUE(hasNoChildToWaitFor());
    }

    std::string commandOf(int t) const { return "-w -A chain-" + std::to_string(t) + " --comment " + tagOf(t); }

    // The lines one run of thread t logs, in order.
    std::vector<LogEntry> linesOf(int t) const {
        const std::string full = fw.v4() + " " + commandOf(t);
        switch (outcomeOf(t)) {
            case Outcome::TalksAndSucceeds: return {info(toolLine(t, 1)), info(toolLine(t, 2)), ranLine(full)};
            case Outcome::ComplainsAndExits: return {info(toolLine(t, 1)), failedLine(t << 8, full), ranLine(full)};
            case Outcome::TalksAndIsKilled: return {info(toolLine(t, 1)), failedLine(9, full), ranLine(full)};
            case Outcome::SilentSuccess: return {ranLine(full)};
        }
        return {};
    }

    int resultOf(int t) const {
        return outcomeOf(t) == Outcome::TalksAndSucceeds || outcomeOf(t) == Outcome::SilentSuccess ? 0 : 1;
    }

    FakeFirewall fw;
    LogCapture log;
    DataCtl ctl;
};

TEST_F(ConcurrentRuns, SixteenThreadsGetTheirOwnResultsAndWholeLines) {
    const int kRounds = 20;
    std::vector<std::string> script;
    for (int t = 0; t < kThreads; ++t) {
        for (const std::string& line : scriptOf(t)) script.push_back(line);
    }
    fw.script(script);

    StartBarrier barrier(kThreads);
    std::vector<std::vector<int>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string cmd = commandOf(t);
            barrier.arriveAndWait();
            for (int r = 0; r < kRounds; ++r) results[t].push_back(ctl.runIptablesCmd(cmd.c_str(), DataCtl::IPT_V4));
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], std::vector<int>(kRounds, resultOf(t))) << "thread " << t;
    }

    // Every captured line must be exactly one whole line of one thread; the
    // lines of each thread, taken in captured order, are its runs' lines.
    std::map<std::string, int> threadOfText;
    std::vector<std::vector<LogEntry>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            for (const LogEntry& line : linesOf(t)) expected[t].push_back(line);
        }
        for (const LogEntry& line : linesOf(t)) threadOfText[line.text] = t;
    }
    std::vector<std::vector<LogEntry>> seen(kThreads);
    size_t foreign = 0;
    for (const LogEntry& line : log.lines()) {
        auto owner = threadOfText.find(line.text);
        if (owner == threadOfText.end()) {
            ADD_FAILURE() << "torn or mixed line: " << line;
            if (++foreign > 5) break;
            continue;
        }
        seen[owner->second].push_back(line);
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected[t]) << "thread " << t;

    // The tool saw each thread's command exactly as sent, every time.
    std::map<Argv, int> runsOfArgv;
    for (const Argv& run : fw.runs()) ++runsOfArgv[run];
    std::map<Argv, int> wanted;
    for (int t = 0; t < kThreads; ++t) wanted[fw.v4Run(commandOf(t))] = kRounds;
    EXPECT_EQ(runsOfArgv, wanted);
}

std::string uidList(int first, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "|" : "") + std::to_string(first + i);
    return list;
}

// The two blacklists live in different chains, so a caller may rebuild both
// at once; each call must split its own list and build its own chain.
TEST_F(ConcurrentRuns, MmsAndDataAtOnceEachBuildTheirOwnChain) {
    const int kUids = 12;
    std::string mmsList = uidList(20001, kUids);
    std::string dataList = uidList(30001, kUids);
    const std::string mmsOriginal = mmsList;
    const std::string dataOriginal = dataList;
    StartBarrier barrier(2);
    int mmsResult = -1;
    int dataResult = -1;
    std::thread mms([&] {
        barrier.arriveAndWait();
        mmsResult = ctl.enableMms(&mmsList[0]);
    });
    std::thread data([&] {
        barrier.arriveAndWait();
        dataResult = ctl.enableData(&dataList[0]);
    });
    mms.join();
    data.join();
    EXPECT_EQ(mmsResult, 1);
    EXPECT_EQ(dataResult, 1);

    const ExpectedRuns v4(fw.v4());
    std::vector<Argv> mmsWanted = v4.prepareRuns("blacklist-mms");
    std::vector<Argv> dataWanted = v4.prepareRuns("blacklist-data");
    std::multiset<std::string> linesWanted = {"enableMms: start with ", "enableData: start with "};
    for (const std::string chain : {"blacklist-mms", "blacklist-data"}) {
        for (const std::string& cmd : prepareCommands(chain)) linesWanted.insert(v4.ran(cmd).text);
        linesWanted.insert("prepare add res: 0");
        linesWanted.insert("prepare remove res: 0");
    }
    for (int i = 0; i < kUids; ++i) {
        const std::string mmsUid = std::to_string(20001 + i);
        const std::string dataUid = std::to_string(30001 + i);
        linesWanted.insert("current uid is :" + mmsUid);
        linesWanted.insert("current uid is :" + dataUid);
        for (const char* address : {"10.0.0.200", "10.0.0.172"}) {
            std::string rule = "-A blacklist-mms -m owner --uid-owner " + mmsUid + " -d " + address + " -j DROP";
            mmsWanted.push_back(fw.v4Run(rule));
            linesWanted.insert(v4.ran(rule).text);
        }
        for (const std::string& pattern : DataCtl::DATA_CHANEL) {
            std::string rule = "-A blacklist-data -m owner --uid-owner " + dataUid + " -o " + pattern + " -j REJECT";
            dataWanted.push_back(fw.v4Run(rule));
            linesWanted.insert(v4.ran(rule).text);
        }
    }
    // Each chain's commands, taken in the order the tool saw them.
    std::vector<Argv> mmsSeen;
    std::vector<Argv> dataSeen;
    for (const Argv& run : fw.runs()) {
        bool isMms = false;
        for (const std::string& arg : run) isMms = isMms || arg == "blacklist-mms";
        (isMms ? mmsSeen : dataSeen).push_back(run);
    }
    EXPECT_EQ(mmsSeen, mmsWanted);
    EXPECT_EQ(dataSeen, dataWanted);
    std::multiset<std::string> linesSeen;
    for (const LogEntry& line : log.lines()) linesSeen.insert(line.text);
    EXPECT_EQ(linesSeen, linesWanted);

    // Each list was split in place on its own: every separator became NUL.
    std::string mmsAfter = mmsOriginal;
    std::string dataAfter = dataOriginal;
    for (char& c : mmsAfter) c = c == '|' ? '\0' : c;
    for (char& c : dataAfter) c = c == '|' ? '\0' : c;
    EXPECT_EQ(mmsList, mmsAfter);
    EXPECT_EQ(dataList, dataAfter);
}

}  // namespace
