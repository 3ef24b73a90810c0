// A netfilter x_tables table as the kernel hands it out and takes it back:
// the raw socket's get and set options, one family at a time.
#ifndef ZUV_PLATFORM_KERNEL_TABLE_SOCKET_H
#define ZUV_PLATFORM_KERNEL_TABLE_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

enum class TableFamily { Ipv4, Ipv6 };

// The kernel's hooks of a table (PREROUTING .. POSTROUTING).
constexpr size_t TABLE_HOOKS = 5;

// What the kernel's "get info" and "get entries" give of one table.
struct KernelTableImage {
    uint32_t validHooks = 0;
    uint32_t hookEntry[TABLE_HOOKS] = {};
    uint32_t underflow[TABLE_HOOKS] = {};
    uint32_t entryCount = 0;
    // The entries, back to back, as the kernel lays them.
    std::vector<unsigned char> entries;
};

// A whole new table for the kernel's "set replace".
struct KernelTableReplacement {
    uint32_t validHooks = 0;
    uint32_t hookEntry[TABLE_HOOKS] = {};
    uint32_t underflow[TABLE_HOOKS] = {};
    uint32_t entryCount = 0;
    std::vector<unsigned char> entries;
    // The entry count of the table this one replaces, as read: the kernel
    // refuses the replacement (EAGAIN) when the table has another by now.
    uint32_t replacedCount = 0;
};

// A packet and byte count, in the kernel's entry order.
struct EntryCounters {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

// One raw socket of the family, closed with the object.
class KernelTableSocket {
public:
    explicit KernelTableSocket(TableFamily family);
    ~KernelTableSocket();
    KernelTableSocket(const KernelTableSocket&) = delete;
    KernelTableSocket& operator=(const KernelTableSocket&) = delete;

    // 0 when the socket is open, else the errno of its opening.
    int openError() const { return openError_; }

    // Each returns 0 or the errno of the call that failed.
    int read(const char* table, KernelTableImage* image) const;
    // The replaced table's counters, in its entry order, in *replaced.
    int replace(const char* table, const KernelTableReplacement& replacement,
                std::vector<EntryCounters>* replaced) const;
    // Adds counters to the table's entries, in its entry order.
    int addCounters(const char* table, const std::vector<EntryCounters>& counters) const;

private:
    TableFamily family_;
    int fd_ = -1;
    int openError_ = 0;
};

// "EAGAIN (Resource temporarily unavailable)": an errno for the log.
std::string describeErrno(int error);

}  // namespace zuv

#endif
