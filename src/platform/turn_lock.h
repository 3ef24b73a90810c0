// The replace turn: one caller at a time on the whole device, in the order
// they asked. The turn is an exclusive flock of the lock file's directory,
// which only root can open, beside a lock file only root can open, so only
// a process with root's rights can take it or make a caller wait. The
// directory rather than the file: a file removed or replaced while held
// would let the next caller make a new one and hold a second turn, where a
// directory holding the lists stays. The flock belongs to the open file
// description, which the tools of the holding call inherit: the turn lasts
// as long as the call's tools do, even when the caller itself is killed.
// A caller whose directory or file the path no longer names once it has
// the flock starts again on what the path names now.
//
// Waiters are ordered twice. Threads of one process queue first, in the
// order they came; the first of them then takes a ticket in the file, a
// counter at its start kept under a short record lock, and waits until no
// earlier ticket's byte is still locked. Record locks belong to the process
// and go when it ends, so a waiter or holder killed at any moment leaves
// no ticket behind.
#ifndef ZUV_PLATFORM_TURN_LOCK_H
#define ZUV_PLATFORM_TURN_LOCK_H

#include <string>

namespace zuv {

struct TurnWait {
    enum class Result {
        Taken,
        TimedOut,  // the wait ran out; holder names who kept the turn, if anyone
        Refused,   // the lock file is unsafe or missing: problem says why; nothing was waited for
        Failed,    // a system call failed: problem says which
    };
    Result result = Result::Failed;
    long waitedMs = 0;
    // "pid 812, uid 0", "another thread of this process", or empty when no
    // holder was seen at the end of the wait.
    std::string holder;
    std::string problem;
};

class TurnLock {
public:
    TurnLock() = default;
    ~TurnLock();
    TurnLock(const TurnLock&) = delete;
    TurnLock& operator=(const TurnLock&) = delete;

    // Waits up to waitMs milliseconds for the turn. At most one TurnLock of
    // a thread may wait or hold at a time.
    TurnWait take(const char* path, int waitMs);

private:
    bool held_ = false;
};

// The descriptor that carries the turn this process holds, for the tools of
// the holding call only; -1 while this process holds none.
int turnDescriptorForTools();

}  // namespace zuv

#endif
