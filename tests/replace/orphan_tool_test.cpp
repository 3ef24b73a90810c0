// A caller killed while its tool runs: the tool holds the turn on, so the
// next caller reads and commits only after it, and its result says what the
// table holds. Then fork and cancel in a caller holding the turn.
#include "families.h"
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "replace_caller.h"
#include "replace_texts.h"
#include "replace_lock.h"
#include "tool_wrappers.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zuv_test {
namespace {

using Log = std::vector<LogEntry>;
constexpr int kPatientMs = 30000;

std::string uidList(int first, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "|" : "") + std::to_string(first + 2 * i);
    return list;
}

// The whole of a small /proc file, "" when it cannot be read: the process
// may end while it is read, which a stream would report by throwing.
std::string procText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    close(fd);
    return got < 0 ? std::string() : text;
}

// A child of parent whose command line has "-restore" in it; 0 when none.
pid_t restoreChildOf(pid_t parent) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent) continue;
        const std::string args = procText("/proc/" + std::to_string(pid) + "/cmdline");
        if (args.find("-restore") != std::string::npos) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

class OrphanTool : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ns_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(ns_->ok());
        settings_.tools(GetParam());
        // The table the callers in processes of their own lay (ReplaceCaller).
        settings_.dataInterfaces(kOneInterface);
        v4 = ipv4Of(GetParam());
        v6 = ipv6Of(GetParam());
    }
    void TearDown() override { ns_.reset(); }
    CallerSetting plain(int timeLimitMs) const { return {v4.tool, v6.tool, timeLimitMs}; }
    static CallerSetting through(const ToolDir& dir, int timeLimitMs) { return {dir.v4(), dir.v6(), timeLimitMs}; }

    LogCapture log;
    PrivateToolLock toolLock;
    LibrarySettings settings_;
    Family v4;
    Family v6;

private:
    std::unique_ptr<FreshNamespace> ns_;
};

TEST_P(OrphanTool, CallerKilledWhileItsToolRunsNeverOutlivesTheNextCallersResult) {
    const std::string big = uidList(20001, 600);
    int killedInTool = 0;
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(replaceDataBlacklist("10001"), 1) << round;
        auto a = std::make_unique<ReplaceCaller>(plain(kPatientMs), big);
        // Its IPv4 or IPv6 restore, caught as early as it shows.
        pid_t tool = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tool == 0 && std::chrono::steady_clock::now() < until && !a->waitEnded(0)) {
            tool = restoreChildOf(a->pid());
        }
        a.reset();  // SIGKILL, reaped; its tool, if any, lives on
        if (tool != 0) ++killedInTool;

        CallerOutcome b = ReplaceCaller(plain(kPatientMs), "10002").finish();
        EXPECT_EQ(b.result, 1) << round;
        // Whatever A's tool did, it did before B's read: B's list holds now,
        // and a while later still.
        EXPECT_EQ(checkDataBlacklist("10002"), 1) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(checkDataBlacklist("10002"), 1) << round;
        if (HasFailure()) break;
    }
    EXPECT_GE(killedInTool, 25) << "too few rounds caught the caller while its tool ran";
    log.clear();
}

// ---- Fork and cancel ----

// Each run of the tool it stands in for waits at gate "r" before it runs the
// real tool: the call's one restore (or read) of that family.
const char kRestoreAtGate[] = "gate r\nexec \"$REAL\" \"$@\"";

// A forked child starts with no turn held and nothing of its parent's: a
// replace in it, and the parent's next replace and another process's, all
// go through while the child lives on.
TEST_P(OrphanTool, ForkWhileHoldingTheTurnLeavesTheChildNothingOfIt) {
    ToolDir dir(GetParam());
    ASSERT_TRUE(dir.ok());
    dir.wrap("iptables-restore", kRestoreAtGate);
    Gate gate(dir, "r");
    LibrarySettings gated;
    gated.tools(dir.v4(), dir.v6());
    int firstResult = -1;
    std::thread holder([&firstResult] { firstResult = replaceMmsBlacklist("20001"); });
    ASSERT_TRUE(gate.waitReached(kPatientMs));
    ASSERT_TRUE(replaceLockHeld());

    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The holding thread is not in the child; its turn must not be either.
        close(toChild[1]);
        close(fromChild[0]);
        if (write(fromChild[1], "a", 1) != 1) _exit(5);
        char go = 0;
        if (read(toChild[0], &go, 1) != 1) _exit(3);
        DataCtl::IPTABLES_PATH = v4.tool.c_str();
        DataCtl::IP6TABLES_PATH = v6.tool.c_str();
        const char result = static_cast<char>('0' + replaceMmsBlacklist("30001"));
        if (write(fromChild[1], &result, 1) != 1) _exit(4);
        sleep(6);  // lives on, as a forked helper of the caller would
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    // Until the child runs, its copy of the descriptor is the one the fork
    // made, before any handler could close it; a slow start (valgrind takes
    // hundreds of ms) would keep the turn that long.
    char alive = 0;
    ASSERT_EQ(read(fromChild[0], &alive, 1), 1);
    ASSERT_TRUE(gate.open());
    holder.join();
    EXPECT_EQ(firstResult, 1);

    // The parent's turn ended with its call, though the child has its copy
    // of the descriptor.
    EXPECT_FALSE(replaceLockHeld());
    const auto start = std::chrono::steady_clock::now();
    settings_.tools(GetParam());
    settings_.timeLimitMs(3000);
    EXPECT_EQ(replaceMmsBlacklist("20002"), 1);
    EXPECT_EQ(ReplaceCaller(plain(3000), "20003", true).finish().result, 1);
    // The child's own call, with its parent's turn state forgotten.
    ASSERT_EQ(write(toChild[1], "p", 1), 1);
    char childResult = 0;
    ASSERT_EQ(read(fromChild[0], &childResult, 1), 1);
    EXPECT_EQ(childResult, '1');
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "a call waited for the child";
    EXPECT_EQ(checkMmsBlacklist("30001"), 1);
    EXPECT_FALSE(replaceLockHeld());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(toChild[1]);
    close(fromChild[0]);
    log.clear();
}

#if !defined(__BIONIC__)
// A call in a thread that is cancelled while the call's tool runs, stopped
// at a gate of the wrapped tool.
struct CancelCase {
    const char* tool;  // the wrapped tool the call waits at
    int (*call)(const char*);
    const char* list;
    int result;
    const char* inForce;  // the data list the table holds afterwards
};

const CancelCase kCancelCases[] = {
    {"iptables-restore", replaceDataBlacklist, "40001|40002", 1, "40001|40002"},
    {"ip6tables-restore", replaceDataBlacklist, "40001|40002", 1, "40001|40002"},
    // A check runs no restore: it waits in its reads.
    {"iptables-save", checkDataBlacklist, "10001", 1, "10001"},
    {"ip6tables-save", checkDataBlacklist, "10001", 1, "10001"},
};

struct CancelledCall {
    const CancelCase* given = nullptr;
    int result = -1;
    bool returned = false;
};

void* callThenReachACancellationPoint(void* arg) {
    auto* call = static_cast<CancelledCall*>(arg);
    call->result = call->given->call(call->given->list);
    call->returned = true;
    for (;;) {
        pthread_testcancel();  // the cancel held off during the call acts here
        usleep(1000);
    }
    return nullptr;
}

// A cancel while the call's tool runs waits until the call has returned: the
// caller lives, and the result says what the table holds.
TEST_P(OrphanTool, CancelDuringAReplaceOrCheckActsAfterTheCallReturns) {
    for (const CancelCase& c : kCancelCases) {
        SCOPED_TRACE(c.tool);
        ASSERT_EQ(replaceDataBlacklist("10001"), 1);
        ToolDir dir(GetParam());
        ASSERT_TRUE(dir.ok());
        dir.wrap(c.tool, kRestoreAtGate);
        Gate gate(dir, "r");
        CancelledCall call;
        call.given = &c;
        void* exit = nullptr;
        {
            LibrarySettings gated;
            gated.tools(dir.v4(), dir.v6());
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, nullptr, callThenReachACancellationPoint, &call), 0);
            ASSERT_TRUE(gate.waitReached(kPatientMs));
            ASSERT_EQ(pthread_cancel(thread), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(gate.open());
            ASSERT_EQ(pthread_join(thread, &exit), 0);
        }
        EXPECT_EQ(exit, PTHREAD_CANCELED);
        EXPECT_TRUE(call.returned);
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(checkDataBlacklist(c.inForce), 1);
        EXPECT_FALSE(replaceLockHeld());
    }
    log.clear();
}
#endif

INSTANTIATE_TEST_SUITE_P(Backends, OrphanTool, ::testing::ValuesIn(realBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace zuv_test
