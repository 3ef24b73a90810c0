#include "tool_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zuv_test {

PrivateToolLock::PrivateToolLock() {
    char pattern[] = "/tmp/zuv-xtables-lock-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp: " << strerror(errno);
        return;
    }
    close(fd);
    path_ = pattern;
    setenv("XTABLES_LOCKFILE", path_.c_str(), 1);
}

PrivateToolLock::~PrivateToolLock() {
    unsetenv("XTABLES_LOCKFILE");
    if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace zuv_test
