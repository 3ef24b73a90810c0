// The device tools' own lock (an abstract socket on API 24), which any app
// can hold: a replace runs its restore without -w and tries again soon while
// the tool exits 4, within its time limit, instead of the tools' poll once a
// second; a limit run out says the tools' lock was held, and by whom.
#include "backends.h"
#include "child_capture.h"
#include "launch_recorder.h"
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "replace_caller.h"
#include "replace_texts.h"
#include "tool_lock.h"
#include "uplinks.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zuv_test {
namespace {

using Log = std::vector<LogEntry>;
using Clock = std::chrono::steady_clock;

const Argv kSave4 = {"/system/bin/iptables-save", "-t", "filter"};
const Argv kRestore4 = {"/system/bin/iptables-restore", "--noflush"};

TEST(ToolLockRetry, ARestoreThatMetTheLockIsRunAgainAndItsLockLinesAreHeldBack) {
    LaunchRecorder launcher;
    LogCapture log;
    launcher.answer(kSave4, prints(kBareFilterTable));
    launcher.answerRun(2, exitsWith(4));
    launcher.answerRun(3, exitsWith(4));
    EXPECT_EQ(replaceMmsBlacklist("10003"), 1);
    EXPECT_EQ(launcher.runs(), (std::vector<Argv>{kSave4, kRestore4, kRestore4, kRestore4}));
    EXPECT_EQ(log.lines(), (Log{info("replaceMmsBlacklist: IPv4 committed, uids 1, rules 3")}));
}

TEST(ToolLockRetry, OtherFailuresAreNotRunAgain) {
    LaunchRecorder launcher;
    LogCapture log;
    launcher.answer(kSave4, prints(kBareFilterTable));
    launcher.answerRun(2, exitsWith(1));
    EXPECT_EQ(replaceMmsBlacklist("10003"), 0);
    EXPECT_EQ(launcher.runs(), (std::vector<Argv>{kSave4, kRestore4, kSave4}));
}

class SocketLock : public ::testing::Test {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        inside_ = std::make_unique<InsideNamespace>(ns_);
        ASSERT_TRUE(inside_->ok());
        settings_.tools(backend_);
    }
    void TearDown() override { inside_.reset(); }

    // A restore of nothing by the stand-in, with or without -w.
    ChildResult emptyRestore(bool wait) const {
        return runCapture({"/bin/sh", "-c",
                           "printf '*filter\\nCOMMIT\\n' | " + backend_.ipv4.restore + (wait ? " -w" : "") +
                               " --noflush"});
    }

    const Backend backend_ = socketLockStandIn(SOCKET_LOCK_TOOL_BIN);
    NetNamespace ns_;
    PrivateToolLock file_;
    LibrarySettings settings_;
    LogCapture log;

private:
    std::unique_ptr<InsideNamespace> inside_;
};

// The stand-in is what the tests judge the library against: it must meet a
// held lock as the device's 1.4.20 does.
TEST_F(SocketLock, TheStandInExitsFourAtOnceWithoutWaitAndPollsOnceASecondWithIt) {
    ToolLockHolder holder(backend_, file_, ns_);
    ASSERT_TRUE(holder.take());
    const auto start = Clock::now();
    ChildResult refused = emptyRestore(false);
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_EQ(refused.err,
              "Another app is currently holding the xtables lock. Perhaps you want to use the -w option?\n");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << "without -w it waited";

    auto waiting = std::async(std::launch::async, [this] { return emptyRestore(true); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(2500)), std::future_status::timeout);
    ASSERT_TRUE(holder.release());
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(waiting.get().exitCode, 0);
}

// Held in bursts, 50 ms on and 50 ms off, as netd holds it when the
// connectivity changes: every replace gets through within its default
// limit. (How soon is the benchmark's to say.)
TEST_F(SocketLock, ABurstyHolderStarvesNoReplace) {
    ToolLockHolder holder(backend_, file_, ns_);
    std::atomic<bool> stop{false};
    std::thread bursts([&] {
        while (!stop) {
            holder.take();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            holder.release();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const char* lists[] = {"10001|10002", "10003"};
    std::vector<long> ms;
    for (int i = 0; i < 40; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(replaceDataBlacklist(lists[i % 2]), 1) << i;
        ms.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    }
    stop = true;
    bursts.join();
    EXPECT_EQ(checkDataBlacklist(lists[1]), 1);
    std::sort(ms.begin(), ms.end());
    std::printf("replace behind the bursty holder: median %ld ms, longest %ld ms\n", ms[ms.size() / 2], ms.back());
    log.clear();
}

// An app's uid binds the tools' lock and keeps it.
bool holdToolLockAsAnApp(const std::string&) {
    if (setresgid(10001, 10001, 10001) != 0 || setresuid(10001, 10001, 10001) != 0) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char name[] = "xtables";
    memcpy(address.sun_path + 1, name, sizeof name - 1);
    return bind(fd, reinterpret_cast<const sockaddr*>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name)) == 0;
}

// The builds whose lock is the abstract socket: the stand-in, then those
// ZUV_TEST_BACKENDS adds (the device's 1.4.20).
std::vector<Backend> socketBackends() {
    std::vector<Backend> all = {socketLockStandIn(SOCKET_LOCK_TOOL_BIN)};
    for (const Backend& backend : realBackends()) {
        if (backend.lock == ToolLock::AbstractSocket) all.push_back(backend);
    }
    return all;
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

class SquattedToolLock : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        inside_ = std::make_unique<InsideNamespace>(ns_);
        ASSERT_TRUE(inside_->ok());
        ZUV_NEED_KERNEL_TABLES();
        settings_.tools(GetParam());
        ASSERT_TRUE(addUplink(network_, kMobile));
    }
    void TearDown() override { inside_.reset(); }

    // The errno of a datagram the uid sends out through the mobile uplink:
    // EPERM when REJECT refused it.
    static std::vector<int> sendOut(uid_t uid) {
        return {sendAs(uid, kMobile.farV4, 4000, "x"), sendAs(uid, kMobile.farV6, 4000, "x")};
    }

    NetNamespace ns_;
    NetNamespace network_;
    PrivateToolLock file_;
    LibrarySettings settings_;
    LogCapture log;

private:
    std::unique_ptr<InsideNamespace> inside_;
};

// Held by an app for longer than any call's limit: after half the limit
// each commit goes through the kernel, and the line says whose lock held it
// up. The save tool takes no lock: the fresh read judges the commit, and the
// checks after it pass while the app still holds the lock. Once it lets go,
// the tools edit what the kernel commit laid as their own.
TEST_P(SquattedToolLock, AnAppHoldingTheToolsLockKeepsNoListOutOfForce) {
    ASSERT_EQ(replaceDataBlacklist("10005"), 1);
    ASSERT_EQ(replaceMmsBlacklist("10005"), 1);
    ASSERT_EQ(sendOut(10001), (std::vector<int>{0, 0}));
    ASSERT_EQ(sendOut(10005), (std::vector<int>{EPERM, EPERM}));
    log.clear();
    Holder app(holdToolLockAsAnApp, "");
    ASSERT_TRUE(app.holding());
    settings_.timeLimitMs(4000);
    const std::string by = "by pid " + std::to_string(app.pid()) + ", uid 10001)";
    // The first commit waits half its limit; the others of the call know.
    const std::string held = "(the tools' lock was held for 2000 ms, " + by;
    const std::string still = "(the tools' lock was still held, " + by;

    const auto start = Clock::now();
    EXPECT_EQ(replaceDataBlacklist("10001|10002"), 1);
    // In force within the call's limit (the commit itself comes before the
    // call's read back).
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(sendOut(10001), (std::vector<int>{EPERM, EPERM}));
    EXPECT_EQ(sendOut(10005), (std::vector<int>{0, 0}));
    EXPECT_EQ(replaceMmsBlacklist("10006"), 1);
    EXPECT_EQ(checkDataBlacklist("10001|10002"), 1);
    EXPECT_EQ(checkMmsBlacklist("10006"), 1);
    EXPECT_EQ(log.lines(),
              (Log{info("replaceDataBlacklist: IPv4 committed through the kernel, uids 2, rules 51 " + held),
                   info("replaceDataBlacklist: IPv6 committed through the kernel, uids 2, rules 27 " + still),
                   info("replaceMmsBlacklist: IPv4 committed through the kernel, uids 1, rules 3 " + held),
                   info("checkDataBlacklist: in force, uids 2"), info("checkMmsBlacklist: in force, uids 1")}));
    log.clear();

    app.kill();
    EXPECT_EQ(replaceDataBlacklist("10001|10002"), 1);
    EXPECT_EQ(replaceDataBlacklist("10003"), 1);
    EXPECT_EQ(log.lines(), (Log{info("replaceDataBlacklist: IPv4 already in force, uids 2"),
                                info("replaceDataBlacklist: IPv6 already in force, uids 2"),
                                info("replaceDataBlacklist: IPv4 committed, uids 1, rules 51"),
                                info("replaceDataBlacklist: IPv6 committed, uids 1, rules 27")}));
    EXPECT_EQ(checkDataBlacklist("10003"), 1);
    EXPECT_EQ(checkMmsBlacklist("10006"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, SquattedToolLock, ::testing::ValuesIn(socketBackends()), backendName);

// Debian's nft build takes no lock: a name bound by an app holds nothing
// up, and the tool commits as ever.
TEST(UnlockedTools, AnAppBindingTheNameChangesNothing) {
    ZUV_NEED_NAMESPACES();
    NetNamespace ns;
    InsideNamespace inside(ns);
    ASSERT_TRUE(inside.ok());
    const Backend nft = realBackends()[1];
    ASSERT_EQ(nft.lock, ToolLock::None);
    LibrarySettings settings(nft);
    LogCapture log;
    Holder app(holdToolLockAsAnApp, "");
    ASSERT_TRUE(app.holding());
    EXPECT_EQ(replaceMmsBlacklist("10006"), 1);
    EXPECT_EQ(log.lines(), (Log{info("replaceMmsBlacklist: IPv4 committed, uids 1, rules 3")}));
}

// Debian's legacy build waits for its flock in the kernel, with or without
// -w: the limit kills it, and the line names who held the lock file.
TEST(FileToolLock, ALimitRunOutBehindTheToolsLockFileNamesItsHolder) {
    ZUV_NEED_NAMESPACES();
    NetNamespace ns;
    InsideNamespace inside(ns);
    ASSERT_TRUE(inside.ok());
    PrivateToolLock file;
    LibrarySettings settings(legacyBackend());
    LogCapture log;
    ASSERT_EQ(replaceMmsBlacklist("10005"), 1);
    log.clear();
    ToolLockHolder holder(legacyBackend(), file, ns);
    ASSERT_TRUE(holder.take());
    settings.timeLimitMs(1000);
    EXPECT_EQ(replaceMmsBlacklist("10006"), 0);
    EXPECT_EQ(log.lines(), (Log{error("replaceMmsBlacklist: IPv4 commit failed (timed out after 1000 ms; the tools' "
                                      "lock was held by pid " + std::to_string(holder.pid()) +
                                      ", uid 0); firewall unchanged")}));
    ASSERT_TRUE(holder.release());
    EXPECT_EQ(checkMmsBlacklist("10005"), 1);
}

}  // namespace
}  // namespace zuv_test
