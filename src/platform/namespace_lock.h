// A lock shared by every process of one network namespace: an abstract unix
// socket bound under a name. It needs no file and no path, and the kernel
// lets it go when its holder ends, however it ends.
#ifndef ZUV_PLATFORM_NAMESPACE_LOCK_H
#define ZUV_PLATFORM_NAMESPACE_LOCK_H

namespace zuv {

enum class LockOutcome {
    Taken,
    Busy,    // another holder kept it for the whole wait
    Failed,  // no socket could be made or bound; errno-like code in error()
};

class NamespaceLock {
public:
    NamespaceLock() = default;
    ~NamespaceLock();
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;

    // Binds the abstract name (at most 107 bytes), trying again until
    // waitMs milliseconds have passed while another socket holds it.
    LockOutcome take(const char* name, int waitMs);
    // Unbinds the name now rather than at destruction.
    void release();
    // The step and errno of a Failed take.
    const char* failedStep() const { return failedStep_; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    const char* failedStep_ = nullptr;
    int error_ = 0;
};

}  // namespace zuv

#endif
