// The firewall tools' own lock, for the tests: a private lock file for the
// tools this process runs, and another process that holds whichever lock a
// backend takes.
#ifndef ZUV_TESTS_TOOL_LOCK_H
#define ZUV_TESTS_TOOL_LOCK_H

#include "backends.h"
#include "namespaces.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuv_test {

// A private lock file for the firewall tool of this process (XTABLES_LOCKFILE),
// removed again on destruction. A build that locks otherwise, or not at all,
// does not look at it, and needs no private one: its lock is one per
// network namespace, or none.
class PrivateToolLock {
public:
    PrivateToolLock();
    ~PrivateToolLock();
    PrivateToolLock(const PrivateToolLock&) = delete;
    PrivateToolLock& operator=(const PrivateToolLock&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Another process that takes and lets go of a backend's lock on command: a
// flock of the private lock file for a build that locks a file, the
// abstract unix socket "xtables" in ns for one that binds it. For a build
// that takes no lock it holds the lock file, which such a build is shown not
// to wait for. It lets go and ends when its owner goes away, so a failed
// test never leaves the lock held.
class ToolLockHolder {
public:
    ToolLockHolder(const Backend& backend, const PrivateToolLock& file, const NetNamespace& ns);
    ~ToolLockHolder();
    ToolLockHolder(const ToolLockHolder&) = delete;
    ToolLockHolder& operator=(const ToolLockHolder&) = delete;

    bool take() { return ask('T'); }
    bool release() { return ask('R'); }
    pid_t pid() const { return pid_; }

private:
    bool ask(char command);

    pid_t pid_ = -1;
    int commands_ = -1;
    int replies_ = -1;
};

// The argument vector of a run of the backend's tools that waits for the
// held lock, waiting up to ten seconds for one to show; empty if none did.
// For a lock file, the process /proc/locks shows blocked on a flock of it;
// for the socket, a child of this process running one of the backend's
// tools, which binds it again and again until it is free.
std::vector<std::string> lockWaiter(const Backend& backend, const PrivateToolLock& file);

}  // namespace zuv_test

#endif
