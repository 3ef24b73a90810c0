#include "replace/kernel_entry.h"

#include <netinet/in.h>
// After the C library's: the kernel's headers then leave its types alone.
#include <linux/netfilter/x_tables.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv6/ip6_tables.h>

#include <cstring>

namespace zuv {
namespace {

template <typename Entry>
EntryShape shapeOf(size_t flagsAt, unsigned char gotoFlag) {
    return {sizeof(Entry),
            offsetof(Entry, target_offset),
            offsetof(Entry, next_offset),
            offsetof(Entry, comefrom),
            offsetof(Entry, counters),
            flagsAt,
            gotoFlag};
}

bool sameIp(const ipt_ip& a, const ipt_ip& b) {
    if (a.src.s_addr != b.src.s_addr || a.dst.s_addr != b.dst.s_addr || a.smsk.s_addr != b.smsk.s_addr ||
        a.dmsk.s_addr != b.dmsk.s_addr || a.proto != b.proto || a.flags != b.flags || a.invflags != b.invflags) {
        return false;
    }
    for (size_t i = 0; i < IFNAMSIZ; ++i) {
        if (a.iniface_mask[i] != b.iniface_mask[i] || a.outiface_mask[i] != b.outiface_mask[i]) return false;
        if ((a.iniface[i] & a.iniface_mask[i]) != (b.iniface[i] & b.iniface_mask[i])) return false;
        if ((a.outiface[i] & a.outiface_mask[i]) != (b.outiface[i] & b.outiface_mask[i])) return false;
    }
    return true;
}

bool sameIp(const ip6t_ip6& a, const ip6t_ip6& b) {
    if (std::memcmp(&a.src, &b.src, sizeof a.src) != 0 || std::memcmp(&a.dst, &b.dst, sizeof a.dst) != 0 ||
        std::memcmp(&a.smsk, &b.smsk, sizeof a.smsk) != 0 || std::memcmp(&a.dmsk, &b.dmsk, sizeof a.dmsk) != 0 ||
        a.proto != b.proto || a.tos != b.tos || a.flags != b.flags || a.invflags != b.invflags) {
        return false;
    }
    for (size_t i = 0; i < IFNAMSIZ; ++i) {
        if (a.iniface_mask[i] != b.iniface_mask[i] || a.outiface_mask[i] != b.outiface_mask[i]) return false;
        if ((a.iniface[i] & a.iniface_mask[i]) != (b.iniface[i] & b.iniface_mask[i])) return false;
        if ((a.outiface[i] & a.outiface_mask[i]) != (b.outiface[i] & b.outiface_mask[i])) return false;
    }
    return true;
}

const ipt_ip& addressPart(const ipt_entry& entry) { return entry.ip; }
const ip6t_ip6& addressPart(const ip6t_entry& entry) { return entry.ipv6; }

template <typename Entry>
bool sameEntry(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size() || a.size() < sizeof(Entry)) return false;
    Entry x;
    Entry y;
    std::memcpy(&x, a.data(), sizeof x);
    std::memcpy(&y, b.data(), sizeof y);
    if (!sameIp(addressPart(x), addressPart(y)) || x.target_offset != y.target_offset ||
        x.next_offset != y.next_offset) {
        return false;
    }
    if (x.target_offset > a.size()) return false;
    const size_t target = x.target_offset;
    // Matches, then the target; a jump's verdict is the caller's to compare.
    if (std::memcmp(a.data() + sizeof x, b.data() + sizeof y, target - sizeof x) != 0) return false;
    const bool standard = isStandardTarget(a.data() + target);
    const size_t verdict = target + verdictOffset();
    for (size_t i = target; i < a.size(); ++i) {
        if (standard && i >= verdict && i < verdict + sizeof(int32_t)) continue;
        if (a[i] != b[i]) return false;
    }
    if (standard && verdict + sizeof(int32_t) <= a.size()) {
        const int32_t va = static_cast<int32_t>(loadU32(a.data() + verdict));
        const int32_t vb = static_cast<int32_t>(loadU32(b.data() + verdict));
        // Verdicts of the kernel's own compare as they are.
        if ((va < 0 || vb < 0) && va != vb) return false;
    }
    return true;
}

template <typename Entry>
std::vector<unsigned char> entryWith(size_t targetSize) {
    std::vector<unsigned char> bytes(sizeof(Entry) + targetSize, 0);
    Entry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.target_offset = sizeof(Entry);
    entry.next_offset = static_cast<decltype(entry.next_offset)>(sizeof(Entry) + targetSize);
    std::memcpy(bytes.data(), &entry, sizeof entry);
    return bytes;
}

std::vector<unsigned char> bareEntry(TableFamily family, size_t targetSize) {
    return family == TableFamily::Ipv4 ? entryWith<ipt_entry>(targetSize) : entryWith<ip6t_entry>(targetSize);
}

void setTargetHeader(unsigned char* target, size_t size, const char* name) {
    xt_entry_target header;
    std::memset(&header, 0, sizeof header);
    header.u.user.target_size = static_cast<__u16>(size);
    std::strncpy(header.u.user.name, name, sizeof header.u.user.name - 1);
    std::memcpy(target, &header, sizeof header);
}

}  // namespace

EntryShape entryShape(TableFamily family) {
    return family == TableFamily::Ipv4
               ? shapeOf<ipt_entry>(offsetof(ipt_entry, ip) + offsetof(ipt_ip, flags), IPT_F_GOTO)
               : shapeOf<ip6t_entry>(offsetof(ip6t_entry, ipv6) + offsetof(ip6t_ip6, flags), IP6T_F_GOTO);
}

size_t xtAlign(size_t size) {
    const size_t alignment = alignof(_xt_align);
    return (size + alignment - 1) & ~(alignment - 1);
}

uint16_t loadU16(const unsigned char* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint32_t loadU32(const unsigned char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void storeU32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

size_t standardTargetSize() { return xtAlign(sizeof(xt_standard_target)); }
size_t errorTargetSize() { return xtAlign(sizeof(xt_error_target)); }
size_t verdictOffset() { return offsetof(xt_standard_target, verdict); }

bool isStandardTarget(const unsigned char* target) {
    xt_entry_target header;
    std::memcpy(&header, target, sizeof header);
    return header.u.user.name[0] == '\0' && header.u.user.target_size == standardTargetSize();
}

bool isErrorTarget(const unsigned char* target) {
    xt_entry_target header;
    std::memcpy(&header, target, sizeof header);
    return std::strncmp(header.u.user.name, XT_ERROR_TARGET, sizeof header.u.user.name) == 0;
}

std::string errorName(const unsigned char* target, size_t targetSize) {
    const size_t at = offsetof(xt_error_target, errorname);
    if (targetSize <= at) return std::string();
    const char* name = reinterpret_cast<const char*>(target + at);
    const size_t most = std::min<size_t>(targetSize - at, XT_FUNCTION_MAXNAMELEN);
    return std::string(name, strnlen(name, most));
}

std::vector<unsigned char> standardEntry(TableFamily family, int32_t verdict) {
    std::vector<unsigned char> bytes = bareEntry(family, standardTargetSize());
    unsigned char* target = bytes.data() + entryShape(family).size;
    setTargetHeader(target, standardTargetSize(), XT_STANDARD_TARGET);
    storeU32(target + verdictOffset(), static_cast<uint32_t>(verdict));
    return bytes;
}

std::vector<unsigned char> errorEntry(TableFamily family, const std::string& name) {
    std::vector<unsigned char> bytes = bareEntry(family, errorTargetSize());
    unsigned char* target = bytes.data() + entryShape(family).size;
    setTargetHeader(target, errorTargetSize(), XT_ERROR_TARGET);
    const size_t at = offsetof(xt_error_target, errorname);
    // The buffer is zero already; a name of the field's whole size (which
    // errorName reads back whole) goes without its terminator, as read.
    name.copy(reinterpret_cast<char*>(target + at), XT_FUNCTION_MAXNAMELEN);
    return bytes;
}

bool sameRule(TableFamily family, const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    return family == TableFamily::Ipv4 ? sameEntry<ipt_entry>(a, b) : sameEntry<ip6t_entry>(a, b);
}

}  // namespace zuv
