/*
 * Before each test, moves the thread into a new network namespace and gives the firewall tool a
 * lock file of its own; afterwards it removes that file. The thread is not moved back, so a later
 * test on it unshares from the previous test's namespace.
 */
#include "private_netns.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zuv_test {
namespace {

// The inode number identifies a namespace; 0 stands for one that could not be read.
ino_t currentNetnsInode() {
    struct stat st {};
    return stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

// The namespace the process started in: the one no test may ever touch.
const ino_t kStartingNetns = currentNetnsInode();

// An empty value, "false" and "0" count as not set; "1" or "true" count as CI.
bool inCi() {
    const char* ci = getenv("CI");
    return ci != nullptr && *ci != '\0' && strcmp(ci, "false") != 0 && strcmp(ci, "0") != 0;
}

}  // namespace

void PrivateNetnsTest::SetUp() {
    if (geteuid() != 0) {
        if (inCi()) {
            FAIL() << "firewall tests need root, and CI is set: they must not be skipped";
        }
        GTEST_SKIP() << "firewall tests need root to make a network namespace";
    }
    ASSERT_NE(kStartingNetns, 0u) << "cannot read /proc/thread-self/ns/net";
    // Differs from kStartingNetns from the second test on, hence the two separate comparisons
    // below.
    ino_t before = currentNetnsInode();
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET): " << strerror(errno);
    ino_t after = currentNetnsInode();
    ASSERT_NE(after, 0u);
    ASSERT_NE(after, kStartingNetns) << "still in the starting network namespace";
    ASSERT_NE(after, before) << "unshare left the namespace unchanged";

    char path[] = "/tmp/zuv-test-xtables-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0) << "mkstemp: " << strerror(errno);
    close(fd);
    lockFile_ = path;
    setenv("XTABLES_LOCKFILE", lockFile_.c_str(), 1);
}

void PrivateNetnsTest::TearDown() {
    // TearDown also runs after a SetUp that failed early, when there is no file or variable to
    // remove.
    if (!lockFile_.empty()) {
        unlink(lockFile_.c_str());
        unsetenv("XTABLES_LOCKFILE");
    }
}

}  // namespace zuv_test
