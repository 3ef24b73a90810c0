// Preloaded into zuvkeeper by its tests: the kernel's table interfaces
// refused as a kernel without them, or a policy that denies them, refuses
// them. x_tables' info and entries (getsockopt on a raw socket) fail with
// ENOPROTOOPT, a netfilter netlink socket with EPROTONOSUPPORT. The
// keeper's own calls only: the tools it runs do not inherit the preload.
#include <dlfcn.h>
#include <errno.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

namespace {

// The tools' option numbers, the same in both families (IPT_BASE_CTL,
// IP6T_BASE_CTL and the next).
constexpr int kGetInfo = 64;
constexpr int kGetEntries = 65;

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void forgetPreload() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" {

int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    if ((level == IPPROTO_IP || level == IPPROTO_IPV6) && (name == kGetInfo || name == kGetEntries)) {
        errno = ENOPROTOOPT;
        return -1;
    }
    return real<int (*)(int, int, int, void*, socklen_t*)>("getsockopt")(fd, level, name, value, length);
}

int socket(int domain, int type, int protocol) {
    if (domain == AF_NETLINK && protocol == NETLINK_NETFILTER) {
        errno = EPROTONOSUPPORT;
        return -1;
    }
    return real<int (*)(int, int, int)>("socket")(domain, type, protocol);
}
}
