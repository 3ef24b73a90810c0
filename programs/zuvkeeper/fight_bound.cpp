#include "fight_bound.h"

#include "keeper_log.h"

#include <algorithm>
#include <climits>

namespace zuvkeeper {
namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kFirstHoldMs = 500;

}  // namespace

FightBound::FightBound(const char* name, int64_t periodMs) : name_(name), period_(std::max<int64_t>(periodMs, 1)) {}

void FightBound::repaired(int64_t now) {
    // Quiet for long enough since the last: whatever fought has stopped.
    if (!repairs_.empty() && now - repairs_.back() > 2 * backoff_ + kSecondMs) backoff_ = 0;
    repairs_.push_back(now);
    while (!repairs_.empty() && now - repairs_.front() >= kMinuteMs) repairs_.pop_front();
    long lastSecond = std::count_if(repairs_.begin(), repairs_.end(), [now](int64_t at) { return now - at < kSecondMs; });
    if (lastSecond < kRepairsPerSecond) return;
    backoff_ = backoff_ == 0 ? std::min(kFirstHoldMs, period_) : std::min(backoff_ * 2, period_);
    holdUntil_ = now + backoff_;
    lineDue_ = true;
}

void FightBound::report(int64_t now) {
    if (!lineDue_ || (lastLine_ != INT64_MIN && now - lastLine_ < kMinuteMs)) return;
    while (!repairs_.empty() && now - repairs_.front() >= kMinuteMs) repairs_.pop_front();
    logError("the %s list was undone %zu times in the last minute: another program keeps changing the table "
             "against it; its repairs are held back, the next in %lld ms at most",
             name_, repairs_.size(), static_cast<long long>(std::max<int64_t>(holdUntil_ - now, 0)));
    lastLine_ = now;
    lineDue_ = false;
}

}  // namespace zuvkeeper
