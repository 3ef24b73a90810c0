/*
 * Binds one abstract socket name for three socket types, either to keep it or to see whether it is
 * taken. bindName does the work for HeldReplaceLock, replaceLockHeld and holdReplaceLockForever,
 * and closing a socket frees its name again.
 */
#include "replace_lock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace zuv_test {

const char kReplaceLockName[] = "zuv_data.replace";

namespace {

const int kTypes[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET};

// A socket of the type bound to the name; -1 with errno when it cannot be.
int bindName(int type) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = strlen(kReplaceLockName);
    memcpy(address.sun_path + 1, kReplaceLockName, length);
    // The length counts the family, the leading NUL and the 16 name bytes, 2 + 1 + 16 = 19 on
    // Linux, and no padding.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        // close may change errno, which the callers print or compare with EADDRINUSE.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

HeldReplaceLock::HeldReplaceLock() {
    for (size_t i = 0; i < 3; ++i) {
        fds_[i] = bindName(kTypes[i]);
        if (fds_[i] < 0) {
            ADD_FAILURE() << "binding the replace lock's name: " << strerror(errno);
            // Closes the types already bound, so the lock is held whole or not at all.
            release();
            return;
        }
    }
    ok_ = true;
}

HeldReplaceLock::~HeldReplaceLock() { release(); }

void HeldReplaceLock::release() {
    for (int& fd : fds_) {
        if (fd >= 0) close(fd);
        // With -1 stored, the destructor may call release again without closing a descriptor
        // twice.
        fd = -1;
    }
    ok_ = false;
}

bool replaceLockHeld() {
    bool held = false;
    for (int type : kTypes) {
        int fd = bindName(type);
        if (fd >= 0) {
            close(fd);
        } else if (errno == EADDRINUSE) {
            held = true;
        } else {
            ADD_FAILURE() << "probing the replace lock: " << strerror(errno);
        }
    }
    return held;
}

bool holdReplaceLockForever(const std::string&) {
    for (int type : kTypes) {
        // The descriptor is stored nowhere, so the name stays bound until the process ends.
        if (bindName(type) < 0) return false;
    }
    return true;
}

}  // namespace zuv_test
