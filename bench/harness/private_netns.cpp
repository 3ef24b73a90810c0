/*
 * Makes network namespaces, moves the process into them and tells them apart by inode number. The
 * starting inode has to be recorded first, since construction fails without it and later checks
 * compare against it. An object lists its inode in heldInodes while it owns a namespace, and a
 * move passes that entry on to the new owner.
 */
#include "private_netns.h"

#include "harness.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace bench {
namespace {

// Zero means unknown, both here and as the result of the two lookups below when stat fails.
ino_t startingInode = 0;
// The namespaces this process holds, by identity.
std::vector<ino_t> heldInodes;

ino_t currentInode() {
    struct stat st;
    return stat("/proc/self/ns/net", &st) == 0 ? st.st_ino : 0;
}

ino_t inodeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

void rememberStartingNetns() {
    // The first call wins; a later one from another namespace does not replace the record.
    if (startingInode == 0) {
        startingInode = currentInode();
    }
}

bool inPrivateNetns() {
    ino_t now = currentInode();
    // An unknown inode on either side gives false, so a failed lookup leads to refusal.
    return startingInode != 0 && now != 0 && now != startingInode;
}

PrivateNetns::PrivateNetns(const std::string& what) : what_(what) {
    if (startingInode == 0) {
        fail(what + ": the starting network namespace was not recorded");
    }
    // A failure to make it is reported, and so stops the benchmark, in there.
    ns_.reset(new zuv_test::NetNamespace);
    if (!ns_->ok()) {
        fail(what + ": no network namespace made");
    }
    inode_ = inodeOf(ns_->fd());
    if (inode_ == 0 || inode_ == currentInode() || inode_ == startingInode) {
        fail(what + ": unshare(CLONE_NEWNET) made no new network namespace");
    }
    if (std::find(heldInodes.begin(), heldInodes.end(), inode_) != heldInodes.end()) {
        fail(what + ": the new network namespace is one made before");
    }
    heldInodes.push_back(inode_);
}

PrivateNetns::~PrivateNetns() {
    // A moved-from object still has its inode_ but no ns_, so it leaves the new owner's entry in
    // the list.
    if (ns_) {
        heldInodes.erase(std::remove(heldInodes.begin(), heldInodes.end(), inode_), heldInodes.end());
    }
}

PrivateNetns::PrivateNetns(PrivateNetns&& other) noexcept
    : what_(std::move(other.what_)), ns_(std::move(other.ns_)), inode_(other.inode_) {}

PrivateNetns& PrivateNetns::operator=(PrivateNetns&& other) noexcept {
    if (this != &other) {
        // Takes over the old namespace, and its destructor removes the old inode from the list at
        // the end of this block.
        PrivateNetns gone(std::move(*this));
        what_ = std::move(other.what_);
        ns_ = std::move(other.ns_);
        inode_ = other.inode_;
    }
    return *this;
}

void PrivateNetns::enter() const {
    if (!ns_ || inode_ == startingInode) {
        fail(what_ + ": refusing to enter a namespace this process did not make");
    }
    // setns moves the calling thread, so the whole process moves only while it has a single
    // thread.
    if (setns(ns_->fd(), CLONE_NEWNET) != 0) {
        fail(what_ + ": setns: " + strerror(errno));
    }
    if (currentInode() != inode_ || !inPrivateNetns()) {
        fail(what_ + ": setns did not reach the namespace asked for");
    }
}

}  // namespace bench
