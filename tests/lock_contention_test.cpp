// enableData and enableMms while another process holds the firewall tool's
// lock (a private XTABLES_LOCKFILE), with the real tools in a private
// namespace. The lock is taken either before the call, so that the
// preparation's "-w" commands meet it, or right after the preparation's flush,
// so that the rule commands (which carry no "-w") meet it. What each backend
// does then is the tool's own behaviour; the test pins it down and shows that
// the library's result and log lines tell the truth about it, and that the
// call never outlives the holder.
#include "expected_runs.h"
#include "fake_firewall.h"
#include "netns.h"
#include "zuv_data.h"

#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace zuv_test;
using std::chrono::seconds;

constexpr int kReplyMs = 10000;     // a holder answers at once; this only bounds a broken one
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

// Another process that takes and lets go of the lock file on command. It
// lets go and ends when its owner goes away, so a failed test never leaves
// the lock held.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int toHolder[2], fromHolder[2];
        if (pipe2(toHolder, O_CLOEXEC) != 0 || pipe2(fromHolder, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(toHolder[1]);
            close(fromHolder[0]);
            int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            char command;
            while (fd >= 0 && read(toHolder[0], &command, 1) == 1) {
                int done = flock(fd, command == 'T' ? LOCK_EX : LOCK_UN);
                char reply = done == 0 ? 'k' : 'e';
                if (write(fromHolder[1], &reply, 1) != 1) break;
            }
            _exit(0);
        }
        close(toHolder[0]);
        close(fromHolder[1]);
        commands_ = toHolder[1];
        replies_ = fromHolder[0];
    }
    ~LockHolder() {
        if (commands_ >= 0) close(commands_);
        if (replies_ >= 0) close(replies_);
        if (pid_ > 0) {
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    bool take() { return ask('T'); }
    bool release() { return ask('R'); }

private:
    bool ask(char command) {
        if (write(commands_, &command, 1) != 1) return false;
        pollfd pfd{replies_, POLLIN, 0};
        char reply = 0;
        return poll(&pfd, 1, kReplyMs) == 1 && read(replies_, &reply, 1) == 1 && reply == 'k';
    }
    pid_t pid_ = -1;
    int commands_ = -1;
    int replies_ = -1;
};

std::vector<std::string> commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> argv;
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    return argv;
}

// The argument vector of a process that /proc/locks shows blocked on a flock
// of the file, waiting up to the bound for one to appear; empty if none did.
std::vector<std::string> waiterOn(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return {};
    // As /proc/locks names a file: device major and minor in hex, then inode.
    char file[64];
    snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            // "N: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF"
            std::istringstream fields(line);
            std::string number, arrow, kind, advisory, mode, pid, on;
            fields >> number >> arrow >> kind >> advisory >> mode >> pid >> on;
            if (arrow == "->" && kind == "FLOCK" && on == file) return commandLineOf(std::stoi(pid));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

std::vector<std::string> ruleArgv(const std::string& tool, bool mms, const std::string& uid) {
    const ExpectedRuns expected(tool);
    return mms ? expected.mmsRun(uid, "10.0.0.200") : expected.dataRun(uid, "rmnet+");
}

struct ContentionCase {
    const char* name;
    Backend backend;
    bool mms;         // enableMms, else enableData
    bool toolWaits;   // whether this backend's tool waits for the lock at all
};

void PrintTo(const ContentionCase& c, std::ostream* out) { *out << c.name; }

class LockContention : public ::testing::TestWithParam<ContentionCase> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        // Last line of defence: a hang ends the whole binary, so ctest
        // reports it instead of CI stalling.
        alarm(120);
        savedV4 = DataCtl::IPTABLES_PATH;
        DataCtl::IPTABLES_PATH = GetParam().backend.path;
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
        if (savedV4 != nullptr) DataCtl::IPTABLES_PATH = savedV4;
        alarm(0);
    }

    const std::string tool() const { return GetParam().backend.path; }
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

    PrivateToolLock lock;
    NetNamespace device;
    const char* savedV4 = nullptr;
    DataCtl ctl;
    std::vector<LogEntry> referenceLines;
    std::vector<std::string> referenceRules;
    std::packaged_task<int()> task;
    std::future<int> result;
    std::optional<std::thread> worker;
    // Declared last, so it lets go before anything waits for the worker.
    LockHolder holder{lock.path()};
};

TEST_P(LockContention, HeldBeforeTheCall) {
    InsideNamespace inside(device);
    ASSERT_TRUE(inside.ok());
    ASSERT_TRUE(holder.take());
    start();
    if (GetParam().toolWaits) {
        // The first command of the preparation waits for the lock, and so does
        // the call: nothing has changed yet.
        EXPECT_EQ(waiterOn(lock.path()), (std::vector<std::string>{tool(), "-w", "-N", chain()}));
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
    if (GetParam().toolWaits) {
        // The rule command carries no -w, yet this tool waits all the same;
        // meanwhile the chain is prepared, hooked and empty.
        EXPECT_EQ(waiterOn(lock.path()), ruleArgv(tool(), GetParam().mms, "20001"));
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

const Backend kLegacy = realBackends()[0];
const Backend kNft = realBackends()[1];

INSTANTIATE_TEST_SUITE_P(Cases, LockContention,
                         ::testing::Values(ContentionCase{"legacyData", kLegacy, false, true},
                                           ContentionCase{"legacyMms", kLegacy, true, true},
                                           ContentionCase{"nftData", kNft, false, false},
                                           ContentionCase{"nftMms", kNft, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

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
