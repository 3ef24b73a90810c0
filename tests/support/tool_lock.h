// A lock file of the firewall tool's own for one test.
#ifndef ZUV_TESTS_TOOL_LOCK_H
#define ZUV_TESTS_TOOL_LOCK_H

#include <string>

namespace zuv_test {

// A private lock file for the firewall tool of this process (XTABLES_LOCKFILE),
// removed again on destruction.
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

}  // namespace zuv_test

#endif
