// The lock by which the library's replace and check callers take turns
// across processes: an exclusive flock of the directory of the lock file at
// DataCtl::REPLACE_LOCK_PATH (this test process's own, see
// library_settings.h). The test holds it itself, or asks whether someone
// does.
#ifndef ZUV_TESTS_REPLACE_LOCK_H
#define ZUV_TESTS_REPLACE_LOCK_H

#include <string>

namespace zuv_test {

// Holds the turn while alive, as a caller of the library (or a tool it
// started) would: a flock of its own open file description. The file must
// be where the library looks: its directory is made by the test's
// settings.
class HeldReplaceLock {
public:
    // The lock file DataCtl::REPLACE_LOCK_PATH names now.
    HeldReplaceLock();
    explicit HeldReplaceLock(const std::string& path);
    ~HeldReplaceLock();
    HeldReplaceLock(const HeldReplaceLock&) = delete;
    HeldReplaceLock& operator=(const HeldReplaceLock&) = delete;

    bool ok() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// Whether someone holds the turn now: the directory's flock is taken.
bool replaceLockHeld();

// For a Holder: takes the flock and keeps it for the rest of the process.
// The argument is the lock file; empty: DataCtl::REPLACE_LOCK_PATH.
bool holdReplaceLockForever(const std::string& path);

}  // namespace zuv_test

#endif
