#include "replace/replace_turn.h"

#include "platform/system_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace zuv {
namespace {

// A thread waits here before it tries the socket: binding the name twice
// from one process fails as it does from two, and a condition variable lets
// a waiting thread sleep until its turn. (A timed mutex would do the same,
// but its timed lock is invisible to ThreadSanitizer's interceptors.)
std::mutex sThreadsMutex;
std::condition_variable sThreadTurnFreed;
bool sThreadTurnHeld = false;
std::atomic<const char*> sLockName{REPLACE_LOCK_NAME};

}  // namespace

ReplaceTurn::~ReplaceTurn() {
    if (!threadTurn_) return;
    // The socket goes first, so the thread woken next finds the name free.
    lock_.release();
    {
        std::lock_guard<std::mutex> guard(sThreadsMutex);
        sThreadTurnHeld = false;
    }
    sThreadTurnFreed.notify_one();
}

bool ReplaceTurn::take(const char* caller, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    {
        std::unique_lock<std::mutex> guard(sThreadsMutex);
        threadTurn_ = sThreadTurnFreed.wait_until(guard, deadline, [] { return !sThreadTurnHeld; });
        if (threadTurn_) sThreadTurnHeld = true;
    }
    LockOutcome outcome = LockOutcome::Busy;
    if (threadTurn_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        outcome = lock_.take(sLockName.load(std::memory_order_acquire), left > 0 ? static_cast<int>(left) : 0);
    }
    if (outcome == LockOutcome::Taken) return true;
    if (outcome == LockOutcome::Busy) {
        logLine(LOG_ERROR, "%s: another replace held the lock for %d ms; firewall unchanged", caller, waitMs);
    } else {
        logLine(LOG_ERROR, "%s: could not take the lock (%s: %s); firewall unchanged", caller, lock_.failedStep(),
                std::strerror(lock_.error()));
    }
    return false;
}

void setReplaceLockNameForTesting(const char* name) {
    sLockName.store(name != nullptr ? name : REPLACE_LOCK_NAME, std::memory_order_release);
}

}  // namespace zuv
