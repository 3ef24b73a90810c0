// The replace path under pressure, against the real tools in private
// namespaces: a caller killed in the middle of a call, another process
// changing OUTPUT meanwhile, the tool's lock held past the time limit, and
// many threads replacing at once. In every case each family ends with one
// whole list, never a part of one.
#include "families.h"
#include "log_capture.h"
#include "netns.h"
#include "replace_listing.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zuv_test {
namespace {

using Clock = std::chrono::steady_clock;

const Lines kDataChains = {"-N blacklist-data", "-N blacklist-data-1"};
const Lines kDataJump = {"-A OUTPUT -j blacklist-data"};

Lines oneLeafData(const Family& family, const std::string& span, const Lines& ranges) {
    return concat({kPolicies, kDataChains, kDataJump, dataTop(span, family), rejectLeaf("blacklist-data-1", ranges, family)});
}

std::string raw(const Family& family) { return runProgram({family.tool, "-w", "-S"}).output; }

// Where two long listings part, for a failure message.
std::string firstDifference(const Lines& got, const Lines& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return "line " + std::to_string(i + 1) + " of " + std::to_string(got.size()) + ": \"" +
           (i < got.size() ? got[i] : "(end)") + "\", expected \"" + (i < want.size() ? want[i] : "(end)") + "\"";
}

class ReplaceRobustness : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        v4 = ipv4Of(GetParam());
        v6 = ipv6Of(GetParam());
        tools.tools(GetParam());
        tools.dataInterfaces(kOneInterface);
    }

    LogCapture log;
    PrivateToolLock lock;
    LibrarySettings tools;
    Family v4;
    Family v6;
};

std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

// ---- The caller killed in the middle of a call ----

// 10,000 uids two apart, starting at first: 10,000 ranges.
std::string spacedUids(int first) {
    std::string list;
    for (int i = 0; i < 10000; ++i) list += std::to_string(first + 2 * i) + "|";
    return list;
}

struct Listings {
    Lines v4;
    Lines v6;
};

// Whether a live process (a zombie does not count) is in the group.
bool groupAlive(pid_t group) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // "pid (name) state ppid pgrp ...": the name may hold anything.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0, pgrp = 0;
        if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') return true;
    }
    return false;
}

// Waits until no process is left in the group: the killed caller and the
// tools it started, which go on alone and end once their input or output
// pipe is closed. Polled, as they are no children of this process.
bool groupGone(pid_t group) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (groupAlive(group)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_P(ReplaceRobustness, CallerKilledMidCallLeavesTheOldListOrTheNewOne) {
    const std::string oldList = spacedUids(100000);
    const std::string newList = spacedUids(100001);
    FreshNamespace ns;
    ASSERT_TRUE(ns.ok());

    // The two whole states, and how long the uninterrupted call takes.
    ASSERT_EQ(replaceDataBlacklist(oldList.c_str()), 1);
    const Listings old = {listingOf(v4), listingOf(v6)};
    const auto start = Clock::now();
    ASSERT_EQ(replaceDataBlacklist(newList.c_str()), 1);
    const std::chrono::duration<double> callTime = Clock::now() - start;
    const Listings fresh = {listingOf(v4), listingOf(v6)};
    ASSERT_NE(old.v4, fresh.v4);

    // Kills spread over the call; where each lands does not matter, only
    // what it leaves.
    std::string outcomes;  // IPv4/IPv6 per kill, for the record
    for (double fraction : {0.0, 0.2, 0.4, 0.6, 0.8, 0.95}) {
        SCOPED_TRACE("killed after " + std::to_string(fraction) + " of the call");
        // Back to the old list wherever the last kill left a family; nothing
        // a killed call leaves behind stops the next one.
        if (listingOf(v4) != old.v4 || listingOf(v6) != old.v6) {
            ASSERT_EQ(replaceDataBlacklist(oldList.c_str()), 1);
            ASSERT_TRUE(listingOf(v4) == old.v4);
            ASSERT_TRUE(listingOf(v6) == old.v6);
        }
        // The caller leads a process group of its own, which the tools it
        // starts join, so that the test can wait for them all before it
        // reads the firewall.
        pid_t caller = fork();
        if (caller == 0) {
            setpgid(0, 0);
            _exit(replaceDataBlacklist(newList.c_str()) == 1 ? 0 : 1);
        }
        ASSERT_GT(caller, 0);
        setpgid(caller, caller);  // whichever of the two runs first
        std::this_thread::sleep_for(callTime * fraction);
        kill(caller, SIGKILL);
        int status = 0;
        while (waitpid(caller, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(groupGone(caller)) << "the killed caller's tools did not end";

        const Listings now = {listingOf(v4), listingOf(v6)};
        const bool v4Old = now.v4 == old.v4, v4New = now.v4 == fresh.v4;
        const bool v6Old = now.v6 == old.v6, v6New = now.v6 == fresh.v6;
        EXPECT_TRUE(v4Old || v4New) << "IPv4 holds a part: " << firstDifference(now.v4, fresh.v4);
        EXPECT_TRUE(v6Old || v6New) << "IPv6 holds a part: " << firstDifference(now.v6, fresh.v6);
        // IPv4 commits first.
        EXPECT_FALSE(v4Old && v6New) << "IPv6 got the new list before IPv4";
        outcomes += std::string(v4Old ? "old" : "new") + "/" + (v6Old ? "old" : "new") + " ";
    }
    RecordProperty("outcomes", outcomes);
    EXPECT_EQ(replaceDataBlacklist(newList.c_str()), 1);
    EXPECT_TRUE(listingOf(v4) == fresh.v4);
    EXPECT_TRUE(listingOf(v6) == fresh.v6);
}

// ---- Another process changing OUTPUT meanwhile ----

// The foreign rule number i, for the tool and as `-S` lists it.
Lines foreignRule(bool ipv6, int i) {
    if (ipv6) return {"-d", "2001:db8::" + std::to_string(i + 1) + "/128", "-j", "ACCEPT"};
    return {"-s", "192.0.2." + std::to_string(i / 250 + 1) + "/32", "-d", "198.51.100." + std::to_string(i % 250 + 1) + "/32",
            "-j", "ACCEPT"};
}

std::string listed(const Lines& rule) {
    std::string line = "-A OUTPUT";
    for (const std::string& arg : rule) line += " " + arg;
    return line;
}

TEST_P(ReplaceRobustness, NoForeignChangeIsLostAndTheChainIsExact) {
    FreshNamespace ns;
    ASSERT_TRUE(ns.ok());
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);

    // Adds a rule per family and step, and every third step deletes the one
    // it added the step before; it keeps the rules that should remain.
    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    std::vector<Lines> kept[2];
    std::vector<std::string> failures;
    std::thread foreign([&] {
        for (int i = 0; !done && i < 9000; ++i) {
            for (int f = 0; f < 2; ++f) {
                const Family& family = f == 0 ? v4 : v6;
                Lines add = {family.tool, "-w", "-A", "OUTPUT"};
                for (const std::string& arg : foreignRule(f == 1, i)) add.push_back(arg);
                ProgramResult added = runProgram(add);
                if (added.exitCode != 0) failures.push_back(listed(foreignRule(f == 1, i)) + ": " + added.output);
                kept[f].push_back(foreignRule(f == 1, i));
                if (i % 3 == 2) {
                    Lines remove = {family.tool, "-w", "-D", "OUTPUT"};
                    for (const std::string& arg : foreignRule(f == 1, i - 1)) remove.push_back(arg);
                    ProgramResult removed = runProgram(remove);
                    if (removed.exitCode != 0) failures.push_back("-D " + listed(foreignRule(f == 1, i - 1)) + ": " + removed.output);
                    kept[f].erase(kept[f].end() - 2);
                }
            }
            ++steps;
        }
    });
    while (steps == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Alternating shapes: one leaf, two levels.
    const char* const lists[] = {"10001|10002", "10001|10003|10005|10007|10009|10011"};
    int refused = 0;
    for (int i = 0; i < 200; ++i) refused += replaceDataBlacklist(lists[i % 2]) != 1;
    const int stepsDuring = steps;
    done = true;
    foreign.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_GT(stepsDuring, 1);
    RecordProperty("foreignSteps", stepsDuring);

    for (int f = 0; f < 2; ++f) {
        const Family& family = f == 0 ? v4 : v6;
        Lines output = kDataJump;
        for (const Lines& rule : kept[f]) output.push_back(listed(rule));
        EXPECT_EQ(listingOf(family),
                  concat({kPolicies, {"-N blacklist-data", "-N blacklist-data-1", "-N blacklist-data-2", "-N blacklist-data-3"},
                          output, dataTop("10001-10011", family),
                          innerNode("blacklist-data-1", {{"10001-10007", "blacklist-data-2"}, {"", "blacklist-data-3"}}),
                          rejectLeaf("blacklist-data-2", {"10001", "10003", "10005", "10007"}, family),
                          rejectLeaf("blacklist-data-3", {"10009", "10011"}, family)}))
            << family.name << " after " << stepsDuring << " foreign steps during the replacements";
    }
}

// ---- Many threads at once ----

struct ThreadList {
    const char* list;
    const char* span;
    Lines ranges;
};

const std::vector<ThreadList> kThreadLists = {
    {"10001", "10001", {"10001"}},
    {"10001|10002", "10001-10002", {"10001-10002"}},
    {"10003|10001|10002", "10001-10003", {"10001-10003"}},
    {"20000|20002", "20000-20002", {"20000", "20002"}},
    {"20000|20002|20004|20006", "20000-20006", {"20000", "20002", "20004", "20006"}},
    {"0", "0", {"0"}},
    {"0|1|2|3|4294967294", "0-4294967294", {"0-3", "4294967294"}},
    {"30000|30001|30003|30004", "30000-30004", {"30000-30001", "30003-30004"}},
    {"40000||40001|", "40000-40001", {"40000-40001"}},
    {"50005|50004|50003|50002|50001", "50001-50005", {"50001-50005"}},
    {"60000|60010|60020", "60000-60020", {"60000", "60010", "60020"}},
    {"70000|70000|70000", "70000", {"70000"}},
    {"80000|80002|80003|80005", "80000-80005", {"80000", "80002-80003", "80005"}},
    {"90000|100000", "90000-100000", {"90000", "100000"}},
    {"1000000000|2000000000", "1000000000-2000000000", {"1000000000", "2000000000"}},
    {"10099", "10099", {"10099"}},
};

TEST_P(ReplaceRobustness, SixteenThreadsLeaveOneWholeListInEachFamily) {
    FreshNamespace ns;
    ASSERT_TRUE(ns.ok());
    ASSERT_EQ(kThreadLists.size(), 16u);
    // The last thread waits out fifteen turns: under valgrind on two busy
    // cores they took more than the default 10 s. How long a wait may last
    // is the turn tests' matter, not this one's.
    tools.timeLimitMs(60000);
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<int> results(kThreadLists.size(), -1);
    std::vector<std::thread> threads;
    // Threads start in the namespace of the thread that makes them.
    for (size_t i = 0; i < kThreadLists.size(); ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> hold(mutex);
                go.wait(hold, [&] { return started; });
            }
            results[i] = replaceDataBlacklist(kThreadLists[i].list);
        });
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(results, std::vector<int>(kThreadLists.size(), 1));

    const Lines now4 = listingOf(v4), now6 = listingOf(v6);
    int found4 = -1, found6 = -1;
    for (size_t i = 0; i < kThreadLists.size(); ++i) {
        if (now4 == oneLeafData(v4, kThreadLists[i].span, kThreadLists[i].ranges)) found4 = static_cast<int>(i);
        if (now6 == oneLeafData(v6, kThreadLists[i].span, kThreadLists[i].ranges)) found6 = static_cast<int>(i);
    }
    EXPECT_GE(found4, 0) << "IPv4 holds none of the lists whole";
    EXPECT_GE(found6, 0) << "IPv6 holds none of the lists whole";
    // One call after another: the last one's list is in force in both.
    EXPECT_EQ(found4, found6);
}

// ---- The tool's lock held past the time limit ----

// The backends whose tools lock a file (Debian's nft build takes no lock,
// so there is nothing to hold for it; behind a held socket, as the device's
// build takes, a replace commits through the kernel instead:
// tool_lock_retry_test.cpp).
std::vector<Backend> fileLockingBackends() {
    std::vector<Backend> locking;
    for (const Backend& backend : realBackends()) {
        if (backend.lock == ToolLock::File) locking.push_back(backend);
    }
    return locking;
}

// Each backend whose tools take a lock, holding whichever lock it takes.
class ReplaceUnderHeldLock : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        tools.tools(GetParam());
        tools.timeLimitMs(1000);
    }

    LogCapture log;
    PrivateToolLock lock;
    NetNamespace ns;
    ToolLockHolder holder{GetParam(), lock, ns};
    LibrarySettings tools;
};

TEST_P(ReplaceUnderHeldLock, CallsGiveUpAndChangeNothing) {
    InsideNamespace inside(ns);
    ASSERT_TRUE(inside.ok());
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    ASSERT_EQ(replaceMmsBlacklist("10002"), 1);
    const Family v4 = ipv4Of(GetParam()), v6 = ipv6Of(GetParam());
    const std::string before4 = raw(v4), before6 = raw(v6);
    log.clear();

    ASSERT_TRUE(holder.take());
    // A call that never gives up would hang the test: after a generous wait
    // the lock is let go so that it can end, and the test fails.
    for (int (*replace)(const char*) : {replaceDataBlacklist, replaceMmsBlacklist}) {
        auto call = std::async(std::launch::async, [replace] { return replace("10003|10004"); });
        const bool returned = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!returned) holder.release();
        EXPECT_TRUE(returned) << "the call did not give up while the lock was held";
        EXPECT_EQ(call.get(), 0);
        if (!returned) break;
    }
    holder.release();
    // A flock is waited for in the kernel until the limit kills the tool;
    // the line names the holder.
    const std::string held = "pid " + std::to_string(holder.pid()) + ", uid 0";
    const std::string failure = "timed out after 1000 ms; the tools' lock was held by " + held;
    EXPECT_EQ(log.lines(),
              (std::vector<LogEntry>{
                  error("replaceDataBlacklist: IPv4 commit failed (" + failure + "); firewall unchanged"),
                  error("replaceMmsBlacklist: IPv4 commit failed (" + failure + "); firewall unchanged")}));

    EXPECT_EQ(raw(v4), before4);
    EXPECT_EQ(raw(v6), before6);
    // With the lock free again, the same call succeeds.
    EXPECT_EQ(replaceDataBlacklist("10003|10004"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReplaceRobustness, ::testing::ValuesIn(realBackends()), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, ReplaceUnderHeldLock, ::testing::ValuesIn(fileLockingBackends()), backendName);

}  // namespace
}  // namespace zuv_test
