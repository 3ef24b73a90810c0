/*
 * Takes and probes the flock on the lock file's directory. Holder and probe each open the
 * directory anew, so their locks conflict even inside one process. Closing the descriptor gives
 * the turn back.
 */
#include "replace_lock.h"

#include "zuv_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuv_test {
namespace {

std::string currentPath() { return DataCtl::REPLACE_LOCK_PATH != nullptr ? DataCtl::REPLACE_LOCK_PATH : ""; }

// The turn is the flock of the lock file's directory; the file is made
// too, as a caller would make it.
int openLockFile(const std::string& path) {
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) return -1;
    close(file);
    // For "/a/b/lock" this opens "/a/b".
    return open(path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

HeldReplaceLock::HeldReplaceLock() : HeldReplaceLock(currentPath()) {}

HeldReplaceLock::HeldReplaceLock(const std::string& path) : fd_(openLockFile(path)) {
    if (fd_ < 0) {
        ADD_FAILURE() << "opening the replace lock " << path << ": " << strerror(errno);
        return;
    }
    // LOCK_NB makes a turn already taken fail the test at once instead of hanging it.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ADD_FAILURE() << "taking the replace lock " << path << ": " << strerror(errno);
        release();
    }
}

HeldReplaceLock::~HeldReplaceLock() { release(); }

void HeldReplaceLock::release() {
    if (fd_ >= 0) close(fd_);
    // Makes ok() false and a second release, such as the destructor's, a no-op.
    fd_ = -1;
}

bool replaceLockHeld() {
    const int fd = openLockFile(currentPath());
    if (fd < 0) {
        ADD_FAILURE() << "probing the replace lock: " << strerror(errno);
        return false;
    }
    // A probe that gets the lock owns the turn until the close below.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

bool holdReplaceLockForever(const std::string& path) {
    const int fd = openLockFile(path.empty() ? currentPath() : path);
    // The descriptor stays open, since closing it would drop the lock.
    return fd >= 0 && flock(fd, LOCK_EX) == 0;
}

}  // namespace zuv_test
