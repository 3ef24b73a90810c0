// enableData and enableMms while another process holds the firewall tool's
// lock (a private XTABLES_LOCKFILE, or the abstract socket of the private
// namespace the real tools run in). The lock is taken either before the
// call, so that the preparation's "-w" commands meet it, or right after the
// preparation's flush, so that the rule commands (which carry no "-w") meet
// it. What each backend
// does then is the tool's own behaviour; the test pins it down and shows that
// the library's result and log lines tell the truth about it, and that the
// call never outlives the holder.
#include "expected_runs.h"
#include "fake_firewall.h"
#include "library_settings.h"
#include "netns.h"
#include "zuv_data.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace zuv_test;
using std::chrono::seconds;

constexpr auto kCallBound = seconds(30);  // far above a call's real time of well under a second

// Log lines, and a hook that sees each line on the thread that logs it.
std::mutex gLogMutex;
std::vector<LogEntry> gLines;
std::function<void(const std::string&)> gHook;

void hookedLogger(const __android_logger_data* data, const char* message) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLines.push_back({data->priority, message});
        hook = gHook;
    }
    if (hook) hook(message);
}

std::vector<LogEntry> takeLines() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::vector<LogEntry> lines;
    lines.swap(gLines);
    return lines;
}

void setHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gHook = std::move(hook);
}

std::vector<std::string> ruleArgv(const std::string& tool, bool mms, const std::string& uid) {
    const ExpectedRuns expected(tool);
    return mms ? expected.mmsRun(uid, "10.0.0.200") : expected.dataRun(uid, "rmnet+");
}

struct ContentionCase {
    std::string name;
    Backend backend;
    bool mms;  // enableMms, else enableData
    // Whether this backend's tool waits for the lock at all: one that takes
    // none is shown not to wait for the lock file the others use.
    bool toolWaits() const { return backend.lock != ToolLock::None; }
};

void PrintTo(const ContentionCase& c, std::ostream* out) { *out << c.name; }

std::vector<ContentionCase> contentionCases() {
    std::vector<ContentionCase> cases;
    for (const Backend& backend : realBackends()) {
        for (bool mms : {false, true}) cases.push_back({backend.name + (mms ? "Mms" : "Data"), backend, mms});
    }
    return cases;
}

class LockContention : public ::testing::TestWithParam<ContentionCase> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        // Last line of defence: a hang ends the whole binary, so ctest
        // reports it instead of CI stalling.
        alarm(120);
        tools.tools(GetParam().backend);
        __android_log_set_logger(hookedLogger);
        // The same call on an untouched lock, in a namespace of its own.
        NetNamespace reference;
        {
            InsideNamespace inside(reference);
            ASSERT_TRUE(inside.ok());
            ASSERT_EQ(call(), 1);
            referenceRules = listRules(tool(), false, chain());
        }
        referenceLines = takeLines();
    }

    void TearDown() override {
        setHook(nullptr);
        __android_log_set_logger(__android_log_stderr_logger);
        alarm(0);
    }

    const std::string tool() const { return GetParam().backend.ipv4.tool; }
    const std::string chain() const { return GetParam().mms ? "blacklist-mms" : "blacklist-data"; }

    int call() {
        std::string list = "20001|20002";
        return GetParam().mms ? ctl.enableMms(&list[0]) : ctl.enableData(&list[0]);
    }

    // Starts the call on another thread (which starts in this thread's
    // namespace, as do the tools it runs).
    void start() {
        task = std::packaged_task<int()>([this] { return call(); });
        result = task.get_future();
        worker.emplace(std::move(task));
    }

    bool finishedNow() { return result.wait_for(seconds(0)) == std::future_status::ready; }

    // The call's result once it has ended. Should it outlast the bound, the
    // lock is let go first so that the call, and with it the test, can end.
    int finish() {
        bool inTime = result.wait_for(kCallBound) == std::future_status::ready;
        if (!inTime) holder.release();
        int res = result.get();
        worker->join();
        worker.reset();
        EXPECT_TRUE(inTime) << "the call outlasted " << kCallBound.count() << " s";
        return res;
    }

    bool hasChain(const std::vector<std::string>& saved) {
        for (const std::string& line : saved) {
            if (line.rfind(":" + chain() + " ", 0) == 0) return true;
        }
        return false;
    }
    std::vector<std::string> savedRulesOf(const std::vector<std::string>& saved, const std::string& of) {
        std::vector<std::string> rules;
        for (const std::string& line : saved) {
            if (line.rfind("-A " + of + " ", 0) == 0) rules.push_back(line);
        }
        return rules;
    }

    // A build that binds the socket refuses a command without -w at once
    // while the lock is held: the call fails at its first rule, says why,
    // and leaves the chain prepared, hooked and empty.
    void refusedAtTheFirstRule(const std::atomic<bool>& taken) {
        EXPECT_EQ(finish(), 0);
        EXPECT_TRUE(taken);
        setHook(nullptr);
        const std::vector<std::string> rule = ruleArgv(tool(), GetParam().mms, "20001");
        const std::string ruleText = joinedArgv(std::vector<std::string>(rule.begin() + 1, rule.end()));
        const std::string busy =
            "Another app is currently holding the xtables lock. Perhaps you want to use the -w option?";
        const LogEntry firstUid = error("current uid is :20001");
        std::vector<LogEntry> expected;
        for (const LogEntry& line : referenceLines) {
            expected.push_back(line);
            if (line == firstUid) break;
        }
        for (const LogEntry& line :
             {info(busy), failedLine(4 << 8, tool() + " " + ruleText), ranLine(tool() + " " + ruleText),
              error(GetParam().mms ? "enableMms res: 1, 200 exit!" : "enableData run cmd: " + ruleText + ", with res:1")}) {
            expected.push_back(line);
        }
        EXPECT_EQ(takeLines(), expected);
        std::vector<std::string> saved = savedRules(GetParam().backend);
        EXPECT_TRUE(hasChain(saved));
        EXPECT_EQ(savedRulesOf(saved, chain()), std::vector<std::string>{});
        EXPECT_EQ(savedRulesOf(saved, "OUTPUT"), std::vector<std::string>{"-A OUTPUT -j " + chain()});
    }

    PrivateToolLock lock;
    NetNamespace device;
    LibrarySettings tools;
    DataCtl ctl;
    std::vector<LogEntry> referenceLines;
    std::vector<std::string> referenceRules;
    std::packaged_task<int()> task;
    std::future<int> result;
    std::optional<std::thread> worker;
    // Declared last, so it lets go before anything waits for the worker.
    ToolLockHolder holder{GetParam().backend, lock, device};
};

TEST_P(LockContention, HeldBeforeTheCall) {
    InsideNamespace inside(device);
    ASSERT_TRUE(inside.ok());
    ASSERT_TRUE(holder.take());
    start();
    if (GetParam().toolWaits()) {
        // The first command of the preparation waits for the lock, and so does
        // the call: nothing has changed yet.
        EXPECT_EQ(lockWaiter(GetParam().backend, lock), (std::vector<std::string>{tool(), "-w", "-N", chain()}));
        EXPECT_FALSE(finishedNow());
        EXPECT_FALSE(hasChain(savedRules(GetParam().backend)));
        ASSERT_TRUE(holder.release());
    }
    EXPECT_EQ(finish(), 1);
    // Waiting changed nothing: the same lines, the same rules as untouched.
    EXPECT_EQ(takeLines(), referenceLines);
    EXPECT_EQ(listRules(tool(), false, chain()), referenceRules);
}

TEST_P(LockContention, TakenBetweenPreparationAndRules) {
    InsideNamespace inside(device);
    ASSERT_TRUE(inside.ok());
    const std::string flushed = "runIptablesCmd " + tool() + " -w -F " + chain();
    std::atomic<bool> taken{false};
    setHook([&](const std::string& line) {
        if (line == flushed) taken = holder.take();
    });
    start();
    if (GetParam().backend.lock == ToolLock::AbstractSocket) {
        refusedAtTheFirstRule(taken);
        return;
    }
    if (GetParam().toolWaits()) {
        // The rule command carries no -w, yet this tool waits all the same;
        // meanwhile the chain is prepared, hooked and empty.
        EXPECT_EQ(lockWaiter(GetParam().backend, lock), ruleArgv(tool(), GetParam().mms, "20001"));
        EXPECT_FALSE(finishedNow());
        std::vector<std::string> saved = savedRules(GetParam().backend);
        EXPECT_TRUE(hasChain(saved));
        EXPECT_EQ(savedRulesOf(saved, chain()), std::vector<std::string>{});
        EXPECT_EQ(savedRulesOf(saved, "OUTPUT"), std::vector<std::string>{"-A OUTPUT -j " + chain()});
        ASSERT_TRUE(holder.release());
    }
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(taken);
    setHook(nullptr);
    EXPECT_EQ(takeLines(), referenceLines);
    EXPECT_EQ(listRules(tool(), false, chain()), referenceRules);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockContention, ::testing::ValuesIn(contentionCases()),
                         [](const auto& info) { return info.param.name; });

// A tool that refuses at once when the lock is held, as builds without the
// waiting default do: the first rule fails, the call says so and stops.
class LockRefusingTool : public ::testing::Test {
protected:
    FakeFirewall fw;
    LogCapture log;
    DataCtl ctl;
    const std::string busy = "Another app is currently holding the xtables lock. Perhaps you want to use the -w option?";
    void SetUp() override { fw.script({"~-A blacklist-\terr\t" + busy, "~-A blacklist-\texit\t4"}); }
    std::vector<LogEntry> tail(size_t count) {
        std::vector<LogEntry> lines = log.lines();
        return std::vector<LogEntry>(lines.end() - static_cast<long>(std::min(count, lines.size())), lines.end());
    }
};

TEST_F(LockRefusingTool, DataFailsAtTheFirstRuleWithTheToolsReason) {
    char list[] = "20001|20002";
    EXPECT_EQ(ctl.enableData(list), 0);
    EXPECT_EQ(fw.runs().size(), 5u);  // the preparation and one rule
    const std::string rule = "-A blacklist-data -m owner --uid-owner 20001 -o rmnet+ -j REJECT";
    EXPECT_EQ(tail(5), (std::vector<LogEntry>{error("current uid is :20001"), info(busy),
                                              failedLine(4 << 8, fw.v4() + " " + rule), ranLine(fw.v4() + " " + rule),
                                              error("enableData run cmd: " + rule + ", with res:1")}));
}

TEST_F(LockRefusingTool, MmsFailsAtTheFirstRuleWithTheToolsReason) {
    char list[] = "20001|20002";
    EXPECT_EQ(ctl.enableMms(list), 0);
    EXPECT_EQ(fw.runs().size(), 5u);
    const std::string rule = "-A blacklist-mms -m owner --uid-owner 20001 -d 10.0.0.200 -j DROP";
    EXPECT_EQ(tail(5), (std::vector<LogEntry>{error("current uid is :20001"), info(busy),
                                              failedLine(4 << 8, fw.v4() + " " + rule), ranLine(fw.v4() + " " + rule),
                                              error("enableMms res: 1, 200 exit!")}));
}

}  // namespace
