// Keeps the keeper from spinning against another program that undoes each
// repair of a list as soon as it is made (two firewalls at war), or that
// changes the tables without pause: a few repairs, or a few more checks
// the table watch prompted, a second are answered at once; then those
// checks wait, twice as long each time, up to the period. One error line a
// minute names a fight and how often the list was undone.
#ifndef ZUVKEEPER_FIGHT_BOUND_H
#define ZUVKEEPER_FIGHT_BOUND_H

#include <cstdint>
#include <deque>

namespace zuvkeeper {

class FightBound {
public:
    // name: the list's kind as the line says it ("data", "MMS").
    FightBound(const char* name, int64_t periodMs);

    // A check of the list that the table watch prompted ran at now (ms,
    // monotonic).
    void prompted(int64_t now);
    // The list was found departed and put back at now.
    void repaired(int64_t now);

    // From when a check prompted by the watch may run again.
    int64_t allowedAt() const { return holdUntil_; }

    // Logs the fight's line when one is due at now.
    void report(int64_t now);

    // Repairs, and prompted checks, answered at once within any second.
    static constexpr int kRepairsPerSecond = 3;
    static constexpr int kPromptedPerSecond = 6;

private:
    void hold(int64_t now);

    const char* name_;
    int64_t period_;
    std::deque<int64_t> repairs_;   // within the last minute
    std::deque<int64_t> prompted_;  // within the last second
    int64_t holdUntil_ = 0;
    int64_t backoff_ = 0;  // 0: no fight
    int64_t lastLine_ = INT64_MIN;
    bool lineDue_ = false;
};

}  // namespace zuvkeeper

#endif
