// Calls that read and commit the blacklists take turns: threads of one
// process and every process of the network namespace (the firewall's own
// scope) that uses the library.
#ifndef ZUV_REPLACE_REPLACE_TURN_H
#define ZUV_REPLACE_REPLACE_TURN_H

#include "platform/namespace_lock.h"

namespace zuv {

// The abstract socket name every caller binds for its turn.
constexpr const char* REPLACE_LOCK_NAME = "zuv_data.replace";

class ReplaceTurn {
public:
    ReplaceTurn() = default;
    ~ReplaceTurn();
    ReplaceTurn(const ReplaceTurn&) = delete;
    ReplaceTurn& operator=(const ReplaceTurn&) = delete;

    // Waits for the turn up to waitMs milliseconds. On false, one error line
    // naming caller has been logged ("...; firewall unchanged").
    bool take(const char* caller, int waitMs);

private:
    bool threadTurn_ = false;
    NamespaceLock lock_;
};

// For tests: the name bound instead of REPLACE_LOCK_NAME, so that test
// programs running side by side in one namespace do not wait for each
// other; null puts the real name back. Not while a call is running.
void setReplaceLockNameForTesting(const char* name);

}  // namespace zuv

#endif
