/*
 * Makes network namespaces and moves the calling thread in and out of them. One class holds a
 * namespace open by descriptor; the other enters it and keeps a descriptor of the starting one for
 * the way back. Namespace membership belongs to a thread, so an InsideNamespace must be destroyed
 * on the thread that made it.
 */
#include "namespaces.h"

#include "support_failure.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zuv_test {

NetNamespace::NetNamespace() {
    // unshare moves only the calling thread, which then goes straight back.
    int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) {
        reportSupportFailure(std::string("open own namespace: ") + strerror(errno));
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        reportSupportFailure(std::string("unshare(CLONE_NEWNET): ") + strerror(errno) + " (the firewall tests need root)");
        close(home);
        return;
    }
    // Must come between unshare and setns: the path names whichever namespace the thread is in
    // when it is opened.
    fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (setns(home, CLONE_NEWNET) != 0) {
        // Staying in the new namespace would let later tests touch it unawares.
        perror("setns back to the starting namespace");
        abort();
    }
    close(home);
}

NetNamespace::~NetNamespace() {
    if (fd_ >= 0) close(fd_);
}

std::string NetNamespace::path() const {
    // With process 1234 and descriptor 5 this is /proc/1234/fd/5, which other processes can use
    // too, as long as this object lives.
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
}

InsideNamespace::InsideNamespace(const NetNamespace& ns) {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || !ns.ok() || setns(ns.fd(), CLONE_NEWNET) != 0) {
        reportSupportFailure(std::string("entering a test namespace failed: ") + strerror(errno));
        return;
    }
    entered_ = true;
}

InsideNamespace::~InsideNamespace() {
    // A thread that never got in has nothing to undo.
    if (entered_ && setns(home_, CLONE_NEWNET) != 0) {
        perror("setns back to the starting namespace");
        abort();
    }
    if (home_ >= 0) close(home_);
}

}  // namespace zuv_test
