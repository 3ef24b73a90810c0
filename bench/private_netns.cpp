/*
 * Makes, enters and drops network namespaces for the process, telling them apart by the inode
 * number of /proc/self/ns/net. rememberStartingNetns has to run first, because enterFreshNetns
 * refuses to work without that record. A namespace that was made stays reachable through the
 * descriptor in its Netns, which switchToNetns uses to return, while madeInodes keeps its number
 * until releaseNetns drops both.
 */
#include "private_netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace bench {
namespace {

ino_t startingInode = 0;
std::vector<ino_t> madeInodes;

// Gives 0 when stat fails, which inPrivateNetns and enterFreshNetns both take as not being in a
// private namespace.
ino_t currentInode() {
    struct stat st;
    return stat("/proc/self/ns/net", &st) == 0 ? st.st_ino : 0;
}

}  // namespace

void rememberStartingNetns() {
    if (startingInode == 0) {
        startingInode = currentInode();
    }
}

bool inPrivateNetns() {
    ino_t now = currentInode();
    return startingInode != 0 && now != 0 && now != startingInode;
}

bool enterFreshNetns(Netns* made, std::string* why) {
    if (startingInode == 0) {
        *why = "the starting network namespace was not recorded";
        return false;
    }
    ino_t before = currentInode();
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno) + " (run as root)";
        return false;
    }
    ino_t after = currentInode();
    if (after == 0 || after == before || after == startingInode) {
        *why = "unshare(CLONE_NEWNET) left the process in the namespace it was in";
        return false;
    }
    // The namespaces listed here are still held open by their descriptors, so the kernel cannot
    // have given their numbers to a new one.
    for (ino_t old : madeInodes) {
        if (old == after) {
            *why = "the new network namespace is one made before";
            return false;
        }
    }
    int fd = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("open /proc/self/ns/net: ") + strerror(errno);
        return false;
    }
    madeInodes.push_back(after);
    made->fd = fd;
    made->inode = after;
    return true;
}

bool switchToNetns(const Netns& target, std::string* why) {
    if (target.fd < 0 || target.inode == startingInode) {
        *why = "refusing to enter a namespace this process did not make";
        return false;
    }
    if (setns(target.fd, CLONE_NEWNET) != 0) {
        *why = std::string("setns: ") + strerror(errno);
        return false;
    }
    if (currentInode() != target.inode || !inPrivateNetns()) {
        *why = "setns did not reach the namespace asked for";
        return false;
    }
    return true;
}

bool releaseNetns(Netns* made, std::string* why) {
    if (made->fd < 0) {
        return true;
    }
    if (currentInode() == made->inode) {
        *why = "refusing to release the namespace the process is in";
        return false;
    }
    close(made->fd);
    // Forgetting the number lets a later namespace that is given the same one pass the duplicate
    // test in enterFreshNetns.
    madeInodes.erase(std::remove(madeInodes.begin(), madeInodes.end(), made->inode), madeInodes.end());
    *made = Netns{};
    return true;
}

}  // namespace bench
