#include "platform/turn_lock.h"

#include "platform/lock_holders.h"
#include "platform/safe_lock_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <list>

namespace zuv {
namespace {

// The counter of tickets sits in the file's first bytes; ticket n is the
// byte at kFirstTicket + n. The counter goes back to 0 whenever no ticket
// is held, so it stays far below what a 32-bit off_t can address.
constexpr off_t kCounterBytes = 8;
constexpr off_t kFirstTicket = kCounterBytes;
constexpr uint64_t kTicketLimit = uint64_t{1} << 30;
// A turn usually ends within milliseconds: the waiter looks again soon,
// then less often, never later than a millisecond after it ended.
constexpr long kFirstPauseUs = 50;
constexpr long kLastPauseUs = 1000;

long long nowUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void pauseUs(long long micros) {
    if (micros <= 0) return;
    timespec wait = {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// The process's side of the turn: its waiting threads in order, and the
// file descriptor of the one at their head. Guarded by mutex, which the
// fork handlers hold across a fork so that a child never sees it half made.
struct ProcessTurn {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;
    std::list<uint64_t> waiting;
    uint64_t lastId = 0;
    TurnFiles files;   // open by the head thread, from open to release
    int heldFd = -1;   // files.dir, while it carries the turn
};

ProcessTurn sTurn;
pthread_once_t sSetUp = PTHREAD_ONCE_INIT;

void initCondition() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&sTurn.changed, &attr);
    pthread_condattr_destroy(&attr);
}

void beforeFork() { pthread_mutex_lock(&sTurn.mutex); }
void afterForkInParent() { pthread_mutex_unlock(&sTurn.mutex); }
// The child has only the forking thread: no one waits, and nothing of the
// parent's turn is its own. Closing its copy of the descriptor lets go of
// nothing the parent holds: the flock stays with the description, which the
// parent still has open, and record locks are never inherited. Until the
// child runs this, though, its copy keeps the description open: a turn that
// the parent ends in between stays held until the child first runs.
void afterForkInChild() {
    closeTurnFiles(&sTurn.files);
    sTurn.heldFd = -1;
    sTurn.waiting.clear();
    // Waiters of the parent may have left the condition in any state; the
    // mutex is the forking thread's own, from beforeFork().
    initCondition();
    pthread_mutex_unlock(&sTurn.mutex);
}

void setUpOnce() {
    initCondition();
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
}

class Guard {
public:
    Guard() { pthread_mutex_lock(&sTurn.mutex); }
    ~Guard() { pthread_mutex_unlock(&sTurn.mutex); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

timespec absoluteMonotonic(long long us) {
    return {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

// Closes the head's descriptors: the directory's flock (if no tool still has
// it) and every record lock of this process on the file go with them.
void closeHeadFiles() {
    closeTurnFiles(&sTurn.files);
    sTurn.heldFd = -1;
}

void closeHeadFd(uint64_t id) {
    Guard guard;
    closeHeadFiles();
    sTurn.waiting.remove(id);
    pthread_cond_broadcast(&sTurn.changed);
}

bool recordLock(int fd, short type, off_t start, off_t length, int command) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fcntl(fd, command, &lock) == 0;
}

// The pid of a process holding any byte of [start, start + length)
// (length 0: to the end), 0 when none does, -1 on failure.
pid_t recordHolder(int fd, off_t start, off_t length) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (fcntl(fd, F_GETLK, &lock) != 0) return -1;
    return lock.l_type == F_UNLCK ? 0 : lock.l_pid;
}

struct Ticket {
    bool ok = false;
    bool timedOut = false;
    uint64_t number = 0;
    pid_t guardHolder = 0;
    const char* failedStep = nullptr;
    int error = 0;
};

// Takes the next ticket under the counter's lock, which its holders keep
// for a few system calls only.
Ticket drawTicket(int fd, long long deadline) {
    Ticket ticket;
    long pause = kFirstPauseUs;
    while (!recordLock(fd, F_WRLCK, 0, kCounterBytes, F_SETLK)) {
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            ticket.failedStep = "lock the ticket counter";
            ticket.error = errno;
            return ticket;
        }
        if (nowUs() >= deadline) {
            ticket.timedOut = true;
            ticket.guardHolder = std::max<pid_t>(recordHolder(fd, 0, kCounterBytes), 0);
            return ticket;
        }
        pauseUs(std::min<long long>(pause, deadline - nowUs()));
        pause = std::min(pause * 2, kLastPauseUs);
    }
    uint64_t counter = 0;
    const pid_t anyTicket = recordHolder(fd, kFirstTicket, 0);
    if (anyTicket != 0 && pread(fd, &counter, sizeof counter, 0) != static_cast<ssize_t>(sizeof counter)) {
        counter = 0;
    }
    if (anyTicket == 0 || counter >= kTicketLimit) counter = 0;
    const uint64_t next = counter + 1;
    if (pwrite(fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next)) {
        ticket.failedStep = "write the ticket counter";
    } else if (!recordLock(fd, F_WRLCK, kFirstTicket + static_cast<off_t>(counter), 1, F_SETLK)) {
        ticket.failedStep = "lock the ticket";
    }
    ticket.error = errno;
    recordLock(fd, F_UNLCK, 0, kCounterBytes, F_SETLK);
    ticket.ok = ticket.failedStep == nullptr;
    ticket.number = counter;
    return ticket;
}

}  // namespace

TurnLock::~TurnLock() {
    if (!held_) return;
    uint64_t id = 0;
    {
        Guard guard;
        id = sTurn.waiting.empty() ? 0 : sTurn.waiting.front();
    }
    closeHeadFd(id);
}

TurnWait TurnLock::take(const char* path, int waitMs) {
    pthread_once(&sSetUp, setUpOnce);
    TurnWait wait;
    const long long start = nowUs();
    const long long deadline = start + static_cast<long long>(std::max(waitMs, 0)) * 1000;
    auto finish = [&](TurnWait::Result result) {
        wait.result = result;
        wait.waitedMs = static_cast<long>((nowUs() - start) / 1000);
        return wait;
    };

    uint64_t id = 0;
    {
        Guard guard;
        id = ++sTurn.lastId;
        sTurn.waiting.push_back(id);
        const timespec until = absoluteMonotonic(deadline);
        while (sTurn.waiting.front() != id) {
            if (pthread_cond_timedwait(&sTurn.changed, &sTurn.mutex, &until) == ETIMEDOUT &&
                sTurn.waiting.front() != id) {
                sTurn.waiting.remove(id);
                pthread_cond_broadcast(&sTurn.changed);
                wait.holder = "another thread of this process";
                return finish(TurnWait::Result::TimedOut);
            }
        }
    }

    // A lock file removed or replaced, or its directory renamed, while this
    // waiter had them open: its flock no longer orders it against callers
    // that open the path now, so it starts again on what the path names.
    for (;;) {
        int dirFd = -1;
        int fd = -1;
        {
            // Opened under the mutex, so that a fork in between cannot leave
            // a child with the descriptions unknown to its fork handler.
            Guard guard;
            bool unsafe = false;
            if (!openTurnFiles(path, &sTurn.files, &wait.problem, &unsafe)) {
                sTurn.waiting.remove(id);
                pthread_cond_broadcast(&sTurn.changed);
                return finish(unsafe ? TurnWait::Result::Refused : TurnWait::Result::Failed);
            }
            dirFd = sTurn.files.dir;
            fd = sTurn.files.file;
        }

        Ticket ticket = drawTicket(fd, deadline);
        if (!ticket.ok) {
            closeHeadFd(id);
            if (ticket.timedOut) {
                if (ticket.guardHolder > 0) wait.holder = describeProcess(ticket.guardHolder);
                return finish(TurnWait::Result::TimedOut);
            }
            wait.problem = std::string(ticket.failedStep) + ": " + std::strerror(ticket.error);
            return finish(TurnWait::Result::Failed);
        }

        long pause = kFirstPauseUs;
        for (;;) {
            pid_t ahead = ticket.number == 0 ? 0 : recordHolder(fd, kFirstTicket, static_cast<off_t>(ticket.number));
            if (ahead < 0) {
                wait.problem = std::string("look for earlier tickets: ") + std::strerror(errno);
                closeHeadFd(id);
                return finish(TurnWait::Result::Failed);
            }
            if (ahead == 0) {
                if (flock(dirFd, LOCK_EX | LOCK_NB) == 0) break;
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    wait.problem = std::string("flock: ") + std::strerror(errno);
                    closeHeadFd(id);
                    return finish(TurnWait::Result::Failed);
                }
            }
            if (nowUs() >= deadline) {
                // Whoever holds the flock now is a tool of a caller that went away.
                const pid_t holder = ahead > 0 ? ahead : flockHolder(dirFd);
                if (holder > 0) wait.holder = describeProcess(holder);
                closeHeadFd(id);
                return finish(TurnWait::Result::TimedOut);
            }
            pauseUs(std::min<long long>(pause, deadline - nowUs()));
            pause = std::min(pause * 2, kLastPauseUs);
        }
        if (turnFilesStillNamed(path, sTurn.files)) break;
        {
            Guard guard;
            closeHeadFiles();
        }
        if (nowUs() >= deadline) {
            closeHeadFd(id);
            return finish(TurnWait::Result::TimedOut);
        }
    }
    {
        Guard guard;
        sTurn.heldFd = sTurn.files.dir;
    }
    held_ = true;
    return finish(TurnWait::Result::Taken);
}

int turnDescriptorForTools() {
    Guard guard;
    return sTurn.heldFd;
}

}  // namespace zuv
