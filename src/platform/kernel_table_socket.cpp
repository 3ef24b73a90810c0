#include "platform/kernel_table_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
// After the C library's: the kernel's headers then leave its types alone.
#include <linux/netfilter/x_tables.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv6/ip6_tables.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace zuv {
namespace {

// The two families' option numbers and structures, which the kernel lays
// out alike but names apart.
struct Ipv4Options {
    using Info = ipt_getinfo;
    using Entries = ipt_get_entries;
    using Replace = ipt_replace;
    static constexpr int level = IPPROTO_IP;
    static constexpr int getInfo = IPT_SO_GET_INFO;
    static constexpr int getEntries = IPT_SO_GET_ENTRIES;
    static constexpr int setReplace = IPT_SO_SET_REPLACE;
    static constexpr int addCounters = IPT_SO_SET_ADD_COUNTERS;
};

struct Ipv6Options {
    using Info = ip6t_getinfo;
    using Entries = ip6t_get_entries;
    using Replace = ip6t_replace;
    static constexpr int level = IPPROTO_IPV6;
    static constexpr int getInfo = IP6T_SO_GET_INFO;
    static constexpr int getEntries = IP6T_SO_GET_ENTRIES;
    static constexpr int setReplace = IP6T_SO_SET_REPLACE;
    static constexpr int addCounters = IP6T_SO_SET_ADD_COUNTERS;
};

void copyName(char* to, const char* table) {
    std::memset(to, 0, XT_TABLE_MAXNAMELEN);
    std::strncpy(to, table, XT_TABLE_MAXNAMELEN - 1);
}

template <typename O>
int readTable(int fd, const char* table, KernelTableImage* image) {
    typename O::Info info;
    std::memset(&info, 0, sizeof info);
    copyName(info.name, table);
    socklen_t length = sizeof info;
    if (getsockopt(fd, O::level, O::getInfo, &info, &length) != 0) return errno;
    // The request's head is made apart and copied in: written in place in
    // the buffer, an optimiser took the buffer for one that may be empty.
    typename O::Entries head;
    std::memset(&head, 0, sizeof head);
    copyName(head.name, table);
    head.size = info.size;
    std::vector<unsigned char> buffer(sizeof head + info.size);
    std::memcpy(buffer.data(), &head, sizeof head);
    length = static_cast<socklen_t>(buffer.size());
    // The kernel refuses (EAGAIN) a size that no longer matches the table.
    if (getsockopt(fd, O::level, O::getEntries, buffer.data(), &length) != 0) return errno;
    image->validHooks = info.valid_hooks;
    for (size_t hook = 0; hook < TABLE_HOOKS; ++hook) {
        image->hookEntry[hook] = info.hook_entry[hook];
        image->underflow[hook] = info.underflow[hook];
    }
    image->entryCount = info.num_entries;
    const unsigned char* first = buffer.data() + sizeof(typename O::Entries);
    image->entries.assign(first, first + info.size);
    return 0;
}

template <typename O>
int replaceTable(int fd, const char* table, const KernelTableReplacement& replacement,
                 std::vector<EntryCounters>* replaced) {
    std::vector<xt_counters> counters(replacement.replacedCount);
    typename O::Replace head;  // made apart and copied in, as in readTable
    std::memset(&head, 0, sizeof head);
    copyName(head.name, table);
    head.valid_hooks = replacement.validHooks;
    head.num_entries = replacement.entryCount;
    head.size = static_cast<unsigned int>(replacement.entries.size());
    for (size_t hook = 0; hook < TABLE_HOOKS; ++hook) {
        head.hook_entry[hook] = replacement.hookEntry[hook];
        head.underflow[hook] = replacement.underflow[hook];
    }
    head.num_counters = replacement.replacedCount;
    head.counters = counters.data();
    std::vector<unsigned char> buffer(sizeof head + replacement.entries.size());
    std::memcpy(buffer.data(), &head, sizeof head);
    if (!replacement.entries.empty()) {
        std::memcpy(buffer.data() + sizeof(typename O::Replace), replacement.entries.data(),
                    replacement.entries.size());
    }
    if (setsockopt(fd, O::level, O::setReplace, buffer.data(), static_cast<socklen_t>(buffer.size())) != 0) {
        return errno;
    }
    replaced->clear();
    for (const xt_counters& one : counters) replaced->push_back({one.pcnt, one.bcnt});
    return 0;
}

template <typename O>
int addTableCounters(int fd, const char* table, const std::vector<EntryCounters>& counters) {
    std::vector<unsigned char> buffer(sizeof(xt_counters_info) + counters.size() * sizeof(xt_counters));
    auto* info = reinterpret_cast<xt_counters_info*>(buffer.data());
    copyName(info->name, table);
    info->num_counters = static_cast<unsigned int>(counters.size());
    for (size_t i = 0; i < counters.size(); ++i) {
        info->counters[i].pcnt = counters[i].packets;
        info->counters[i].bcnt = counters[i].bytes;
    }
    if (setsockopt(fd, O::level, O::addCounters, buffer.data(), static_cast<socklen_t>(buffer.size())) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

KernelTableSocket::KernelTableSocket(TableFamily family) : family_(family) {
    fd_ = socket(family == TableFamily::Ipv4 ? AF_INET : AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd_ < 0) openError_ = errno;
}

KernelTableSocket::~KernelTableSocket() {
    if (fd_ >= 0) close(fd_);
}

int KernelTableSocket::read(const char* table, KernelTableImage* image) const {
    if (fd_ < 0) return openError_;
    try {
        return family_ == TableFamily::Ipv4 ? readTable<Ipv4Options>(fd_, table, image)
                                            : readTable<Ipv6Options>(fd_, table, image);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int KernelTableSocket::replace(const char* table, const KernelTableReplacement& replacement,
                               std::vector<EntryCounters>* replaced) const {
    if (fd_ < 0) return openError_;
    try {
        return family_ == TableFamily::Ipv4 ? replaceTable<Ipv4Options>(fd_, table, replacement, replaced)
                                            : replaceTable<Ipv6Options>(fd_, table, replacement, replaced);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int KernelTableSocket::addCounters(const char* table, const std::vector<EntryCounters>& counters) const {
    if (fd_ < 0) return openError_;
    try {
        return family_ == TableFamily::Ipv4 ? addTableCounters<Ipv4Options>(fd_, table, counters)
                                            : addTableCounters<Ipv6Options>(fd_, table, counters);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

std::string describeErrno(int error) {
    const char* name = nullptr;
    switch (error) {
        case EAGAIN: name = "EAGAIN"; break;
        case EINVAL: name = "EINVAL"; break;
        case ENOENT: name = "ENOENT"; break;
        case EPERM: name = "EPERM"; break;
        case EACCES: name = "EACCES"; break;
        case ENOMEM: name = "ENOMEM"; break;
        case ENOPROTOOPT: name = "ENOPROTOOPT"; break;
        case ELOOP: name = "ELOOP"; break;
        default: break;
    }
    const std::string text = std::strerror(error);
    const std::string which = name != nullptr ? std::string(name) : "errno " + std::to_string(error);
    return which + " (" + text + ")";
}

}  // namespace zuv
