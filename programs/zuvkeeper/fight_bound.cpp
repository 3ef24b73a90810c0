/*
 * Counts recent repairs and prompted checks and answers too many of either with a hold that grows.
 * Both counts end in hold(), which moves the one holdUntil_ that the keeper's loop reads through
 * allowedAt(). A repair past the limit also makes a log line due, which report() writes at most
 * once a minute. The times passed in must come from one clock that never runs back.
 */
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

void FightBound::hold(int64_t now) {
    if (now < holdUntil_) return;  // held already: once per hold
    // With a period of 60000 the holds last 500, 1000, 2000 and so on to 32000, then 60000 each.
    backoff_ = backoff_ == 0 ? std::min(kFirstHoldMs, period_) : std::min(backoff_ * 2, period_);
    holdUntil_ = now + backoff_;
}

void FightBound::prompted(int64_t now) {
    // Quiet for long enough since the last: whatever changed the tables
    // has stopped.
    if (!prompted_.empty() && now - prompted_.back() > 2 * backoff_ + kSecondMs) backoff_ = 0;
    prompted_.push_back(now);
    while (!prompted_.empty() && now - prompted_.front() >= kSecondMs) prompted_.pop_front();
    if (prompted_.size() >= static_cast<size_t>(kPromptedPerSecond)) {
        prompted_.clear();
        hold(now);
    }
}

void FightBound::repaired(int64_t now) {
    repairs_.push_back(now);
    while (!repairs_.empty() && now - repairs_.front() >= kMinuteMs) repairs_.pop_front();
    // The deque spans a minute for report()'s count, so the last second is counted apart.
    long lastSecond = std::count_if(repairs_.begin(), repairs_.end(), [now](int64_t at) { return now - at < kSecondMs; });
    if (lastSecond < kRepairsPerSecond) return;
    hold(now);
    lineDue_ = true;
}

void FightBound::report(int64_t now) {
    // INT64_MIN is ruled out first, as subtracting it would overflow.
    if (!lineDue_ || (lastLine_ != INT64_MIN && now - lastLine_ < kMinuteMs)) return;
    while (!repairs_.empty() && now - repairs_.front() >= kMinuteMs) repairs_.pop_front();
    logError("the %s list was undone %zu times in the last minute: another program keeps changing the table "
             "against it; its repairs are held back, the next in %lld ms at most",
             name_, repairs_.size(), static_cast<long long>(std::max<int64_t>(holdUntil_ - now, 0)));
    lastLine_ = now;
    lineDue_ = false;
}

}  // namespace zuvkeeper
