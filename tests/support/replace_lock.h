// The lock by which the library's replace callers take turns across
// processes: an abstract unix socket named "zuv_data.replace", bound for as
// long as a caller holds it, one per network namespace. The test holds it
// itself, or asks whether someone does, in the calling thread's namespace.
#ifndef ZUV_TESTS_REPLACE_LOCK_H
#define ZUV_TESTS_REPLACE_LOCK_H

#include <string>

namespace zuv_test {

// The name as it sits in sun_path after the leading NUL, and nothing after:
// an abstract name is its bytes, so a name padded with NULs is another one.
extern const char kReplaceLockName[];

// Holds the lock while alive. The kernel keeps a name of each socket type
// apart, so it binds the name for every type a lock socket can have: the
// library's, whichever it is, is among them.
class HeldReplaceLock {
public:
    HeldReplaceLock();
    ~HeldReplaceLock();
    HeldReplaceLock(const HeldReplaceLock&) = delete;
    HeldReplaceLock& operator=(const HeldReplaceLock&) = delete;

    bool ok() const { return ok_; }
    void release();

private:
    int fds_[3] = {-1, -1, -1};
    bool ok_ = false;
};

// Whether someone holds the lock now: the name is bound for some type.
bool replaceLockHeld();

// For a Holder: binds the lock's name for every type and keeps the sockets
// open for the rest of the process. The argument is not used.
bool holdReplaceLockForever(const std::string&);

}  // namespace zuv_test

#endif
