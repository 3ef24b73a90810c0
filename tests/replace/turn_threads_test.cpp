// The turn among the threads of one process: one at a time, in the order
// they asked, and a thread that gives up lets the next one on.
#include "library_settings.h"
#include "platform/turn_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuv_test {
namespace {

using zuv::TurnLock;
using zuv::TurnWait;

TEST(TurnThreads, OneAtATimeAcrossEightThreads) {
    const std::string path = privateLockPath();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                TurnLock turn;
                if (turn.take(path.c_str(), 10000).result != TurnWait::Result::Taken) {
                    ++refused;
                    continue;
                }
                if (++inside != 1) ++overlaps;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                --inside;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(refused.load(), 0);
}

// A holds; B asks, then C, then D gives up early: B and C get the turn in
// the order they asked, and D's leaving skips no one.
TEST(TurnThreads, ThreadsGetTheTurnInTheOrderTheyAsked) {
    const std::string path = privateLockPath();
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto record = [&](const std::string& who) {
        std::lock_guard<std::mutex> guard(orderMutex);
        order.push_back(who);
    };
    auto a = std::make_unique<TurnLock>();
    ASSERT_EQ(a->take(path.c_str(), 1000).result, TurnWait::Result::Taken);
    auto waiter = [&](const char* who, int waitMs) {
        return std::thread([&, who, waitMs] {
            TurnLock turn;
            const TurnWait wait = turn.take(path.c_str(), waitMs);
            record(std::string(who) + (wait.result == TurnWait::Result::Taken ? " took" : " gave up after " +
                                                                                    std::to_string(waitMs) + " ms, " +
                                                                                    wait.holder));
        });
    };
    std::thread b = waiter("B", 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::thread c = waiter("C", 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::thread d = waiter("D", 100);
    d.join();
    a.reset();
    b.join();
    c.join();
    EXPECT_EQ(order, (std::vector<std::string>{"D gave up after 100 ms, another thread of this process", "B took",
                                               "C took"}));
}

// A thread that gave up leaves the process's queue: once the holder lets go,
// a later call takes the turn at once instead of waiting behind one that is
// gone. Whether the thread gave up behind another thread of the process or
// behind another process, its leaving must not disable the turn for the rest
// of the process.
struct GiveUpCase {
    const char* name;
    bool holderInAnotherProcess;  // else another thread of this process holds the turn
};

void PrintTo(const GiveUpCase& c, std::ostream* out) { *out << c.name; }

class TurnGivenUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(TurnGivenUp, LeavesNoOneWaitingBehindTheThreadThatLeft) {
    const std::string path = privateLockPath();
    auto holder = std::make_unique<TurnLock>();
    int release[2] = {-1, -1};
    pid_t other = -1;
    if (GetParam().holderInAnotherProcess) {
        int taken[2];
        ASSERT_EQ(pipe(taken), 0);
        ASSERT_EQ(pipe(release), 0);
        other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            close(taken[0]);
            close(release[1]);
            TurnLock turn;
            const char result = turn.take(path.c_str(), 5000).result == TurnWait::Result::Taken ? 'y' : 'n';
            if (write(taken[1], &result, 1) != 1) _exit(2);
            char go = 0;
            if (read(release[0], &go, 1) < 0) _exit(3);
            _exit(0);
        }
        close(taken[1]);
        close(release[0]);
        char result = 0;
        ASSERT_EQ(read(taken[0], &result, 1), 1);
        close(taken[0]);
        ASSERT_EQ(result, 'y');
    } else {
        ASSERT_EQ(holder->take(path.c_str(), 1000).result, TurnWait::Result::Taken);
    }

    TurnWait gaveUp;
    std::thread leaver([&] {
        TurnLock turn;
        gaveUp = turn.take(path.c_str(), 100);
    });
    leaver.join();
    EXPECT_EQ(gaveUp.result, TurnWait::Result::TimedOut);

    if (other > 0) {
        close(release[1]);
        int status = 0;
        ASSERT_EQ(waitpid(other, &status, 0), other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    holder.reset();

    // Two later calls, one from a new thread and one from this one, each
    // with a limit far beyond what a free turn takes.
    TurnWait fromThread;
    std::thread later([&] {
        TurnLock turn;
        fromThread = turn.take(path.c_str(), 5000);
    });
    later.join();
    EXPECT_EQ(fromThread.result, TurnWait::Result::Taken) << fromThread.holder;
    TurnLock again;
    const TurnWait fromHere = again.take(path.c_str(), 5000);
    EXPECT_EQ(fromHere.result, TurnWait::Result::Taken) << fromHere.holder;
}

INSTANTIATE_TEST_SUITE_P(Holders, TurnGivenUp,
                         ::testing::Values(GiveUpCase{"anotherThread", false}, GiveUpCase{"anotherProcess", true}),
                         [](const ::testing::TestParamInfo<GiveUpCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zuv_test
