// The turn among the threads of one process: one at a time, in the order
// they asked, and a thread that gives up lets the next one on.
#include "library_settings.h"
#include "platform/turn_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace zuv_test
