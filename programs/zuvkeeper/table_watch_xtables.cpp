#include "table_watch_xtables.h"

#include "xtables_fingerprint.h"

// The C library's own definitions first: the kernel's headers then leave
// theirs out.
#include <netinet/in.h>

#include <linux/netfilter/x_tables.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv6/ip6_tables.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace zuvkeeper {

XtablesReader::XtablesReader(bool ipv6) : ipv6_(ipv6) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd_ < 0) openErrno_ = errno;
}

XtablesReader::~XtablesReader() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// The two families' calls differ in their level, their numbers and their
// structures' names only; the layouts of info and entries' heads match.
template <typename Info, typename Entries>
struct Calls {
    int level;
    int getInfo;
    int getEntries;
};

constexpr Calls<ipt_getinfo, ipt_get_entries> kIpv4 = {IPPROTO_IP, IPT_SO_GET_INFO, IPT_SO_GET_ENTRIES};
constexpr Calls<ip6t_getinfo, ip6t_get_entries> kIpv6 = {IPPROTO_IPV6, IP6T_SO_GET_INFO, IP6T_SO_GET_ENTRIES};

enum class Got { Table, NoTable, Failed };

template <typename Info, typename Entries>
Got readTable(int fd, const Calls<Info, Entries>& calls, bool ipv6, std::vector<unsigned char>* buffer,
              uint64_t* fingerprint, std::string* why) {
    // The table may change between the two calls (another size: EAGAIN);
    // a few tries, then it is read at the next turn.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Info info{};
        strncpy(info.name, "filter", sizeof info.name - 1);
        socklen_t length = sizeof info;
        if (getsockopt(fd, calls.level, calls.getInfo, &info, &length) != 0) {
            // No filter table in this namespace yet (the module loads with
            // the first tool that asks for it): nothing to depend on.
            if (errno == ENOENT) return Got::NoTable;
            *why = std::string("the kernel refused its table's info: ") + strerror(errno);
            return Got::Failed;
        }
        const size_t head = offsetof(Entries, entrytable);
        buffer->resize(head + info.size);
        Entries* entries = reinterpret_cast<Entries*>(buffer->data());
        memset(entries, 0, head);
        strncpy(entries->name, "filter", sizeof entries->name - 1);
        entries->size = info.size;
        length = static_cast<socklen_t>(head + info.size);
        if (getsockopt(fd, calls.level, calls.getEntries, entries, &length) != 0) {
            if (errno == EAGAIN) continue;
            *why = std::string("the kernel refused its table's entries: ") + strerror(errno);
            return Got::Failed;
        }
        XtablesBlob blob;
        blob.entries = buffer->data() + head;
        blob.size = info.size;
        blob.validHooks = info.valid_hooks;
        blob.hookEntry = info.hook_entry;
        bool walked = ipv6 ? fingerprintIpv6(blob, fingerprint) : fingerprintIpv4(blob, fingerprint);
        if (!walked) {
            *why = "its table's entries do not walk as this build lays them out";
            return Got::Failed;
        }
        return Got::Table;
    }
    // Changing under every read: a change anyway.
    *fingerprint = ~static_cast<uint64_t>(0);
    return Got::Table;
}

template <typename Info, typename Entries>
bool readShape(int fd, const Calls<Info, Entries>& calls, XtablesReader::Shape* out, std::string* why) {
    Info info{};
    strncpy(info.name, "filter", sizeof info.name - 1);
    socklen_t length = sizeof info;
    if (getsockopt(fd, calls.level, calls.getInfo, &info, &length) != 0) {
        if (errno == ENOENT) {
            out->fill(0);
            return true;
        }
        *why = std::string("the kernel refused its table's info: ") + strerror(errno);
        return false;
    }
    size_t at = 0;
    (*out)[at++] = info.valid_hooks;
    for (unsigned entry : info.hook_entry) (*out)[at++] = entry;
    for (unsigned underflow : info.underflow) (*out)[at++] = underflow;
    (*out)[at++] = info.num_entries;
    (*out)[at++] = info.size;
    return true;
}

}  // namespace

bool XtablesReader::shape(Shape* out, std::string* why) {
    if (fd_ < 0) {
        *why = std::string("no raw socket: ") + strerror(openErrno_);
        return false;
    }
    return ipv6_ ? readShape(fd_, kIpv6, out, why) : readShape(fd_, kIpv4, out, why);
}

bool XtablesReader::read(uint64_t* fingerprint, std::string* why) {
    if (fd_ < 0) {
        *why = std::string("no raw socket: ") + strerror(openErrno_);
        return false;
    }
    Got got = ipv6_ ? readTable(fd_, kIpv6, true, &buffer_, fingerprint, why)
                    : readTable(fd_, kIpv4, false, &buffer_, fingerprint, why);
    if (got == Got::NoTable) *fingerprint = 0;
    return got != Got::Failed;
}

}  // namespace zuvkeeper
