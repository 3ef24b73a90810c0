/*
 * Turns the outcome of one wait on the lock file into a yes or no, logging the reason for a no, so
 * that replaceBlacklist and checkBlacklist can return 0 at once without a line of their own.
 */
#include "replace/replace_turn.h"

#include "firewall/settings.h"
#include "platform/system_log.h"

namespace zuv {

bool ReplaceTurn::take(const char* caller, int waitMs) {
    TurnWait wait = lock_.take(replaceLockPath(), waitMs);
    switch (wait.result) {
        case TurnWait::Result::Taken: return true;
        case TurnWait::Result::TimedOut:
            // Every wait given up has lasted its whole limit.
            if (wait.holder.empty()) {
                // An empty holder means the wait has no one to name, so the line gives the time
                // alone.
                logLine(LOG_ERROR, "%s: waited %d ms for the turn; firewall unchanged", caller, waitMs);
            } else {
                logLine(LOG_ERROR, "%s: waited %d ms for the turn, held by %s; firewall unchanged", caller, waitMs,
                        wait.holder.c_str());
            }
            return false;
        case TurnWait::Result::Refused:
            logLine(LOG_ERROR, "%s: refused the turn: %s; firewall unchanged", caller, wait.problem.c_str());
            return false;
        case TurnWait::Result::Failed:
            logLine(LOG_ERROR, "%s: could not take the turn (%s); firewall unchanged", caller, wait.problem.c_str());
            return false;
    }
    // Reached only by a result that no case above names; it counts as not having the turn.
    return false;
}

}  // namespace zuv
