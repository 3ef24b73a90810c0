// Private network namespaces for tests and benchmarks that run the real
// firewall tool or send real packets. Nothing here touches the namespace the
// caller started in, apart from moving the calling thread out of it and back.
// Failures are reported as support_failure.h says.
#ifndef ZUV_TESTS_NAMESPACES_H
#define ZUV_TESTS_NAMESPACES_H

#include <string>

namespace zuv_test {

// A fresh, empty network namespace (only a loopback device, down), kept alive
// by a descriptor. It and every interface in it vanish when it is destroyed
// and no process is left inside.
class NetNamespace {
public:
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A path naming this namespace, for `ip ... netns PATH`.
    std::string path() const;

private:
    int fd_ = -1;
};

// Moves the calling thread into a namespace for its lifetime, and back after.
// Child processes started by the thread meanwhile (the firewall tool among
// them) start inside it.
class InsideNamespace {
public:
    explicit InsideNamespace(const NetNamespace& ns);
    ~InsideNamespace();
    InsideNamespace(const InsideNamespace&) = delete;
    InsideNamespace& operator=(const InsideNamespace&) = delete;

    bool ok() const { return entered_; }

private:
    int home_ = -1;
    bool entered_ = false;
};

// A fresh namespace that the calling thread is inside for the object's
// lifetime: what a test needs to run the real tool on an empty firewall.
class FreshNamespace {
public:
    FreshNamespace() : inside_(ns_) {}
    bool ok() const { return ns_.ok() && inside_.ok(); }

private:
    NetNamespace ns_;
    InsideNamespace inside_;
};

}  // namespace zuv_test

#endif
