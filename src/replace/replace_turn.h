// Calls that read and commit the blacklists take turns: threads of one
// process and every process on the device that uses the library, in the
// order they asked. The turn is a lock file at DataCtl::REPLACE_LOCK_PATH
// in a directory only root can write (src/platform/turn_lock.h).
#ifndef ZUV_REPLACE_REPLACE_TURN_H
#define ZUV_REPLACE_REPLACE_TURN_H

#include "platform/turn_lock.h"

namespace zuv {

class ReplaceTurn {
public:
    ReplaceTurn() = default;
    ReplaceTurn(const ReplaceTurn&) = delete;
    ReplaceTurn& operator=(const ReplaceTurn&) = delete;

    // Waits for the turn up to waitMs milliseconds. On false, one error line
    // naming caller has been logged ("...; firewall unchanged").
    bool take(const char* caller, int waitMs);

private:
    TurnLock lock_;
};

}  // namespace zuv

#endif
