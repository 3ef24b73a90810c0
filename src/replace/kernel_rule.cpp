#include "replace/kernel_rule.h"

#include "replace/kernel_entry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
// After the C library's: the kernel's headers then leave its types alone.
#include <linux/netfilter.h>
#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_owner.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv4/ipt_REJECT.h>
#include <linux/netfilter_ipv6/ip6_tables.h>
#include <linux/netfilter_ipv6/ip6t_REJECT.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zuv {
namespace {

struct RejectName {
    const char* name;
    unsigned value;
};

// The names the tools take after --reject-with, and print back.
const RejectName kRejectIpv4[] = {
    {"icmp-net-unreachable", IPT_ICMP_NET_UNREACHABLE},   {"icmp-host-unreachable", IPT_ICMP_HOST_UNREACHABLE},
    {"icmp-port-unreachable", IPT_ICMP_PORT_UNREACHABLE}, {"icmp-proto-unreachable", IPT_ICMP_PROT_UNREACHABLE},
    {"icmp-net-prohibited", IPT_ICMP_NET_PROHIBITED},     {"icmp-host-prohibited", IPT_ICMP_HOST_PROHIBITED},
    {"icmp-admin-prohibited", IPT_ICMP_ADMIN_PROHIBITED},
};
const RejectName kRejectIpv6[] = {
    {"icmp6-no-route", IP6T_ICMP6_NO_ROUTE},
    {"no-route", IP6T_ICMP6_NO_ROUTE},
    {"icmp6-adm-prohibited", IP6T_ICMP6_ADM_PROHIBITED},
    {"adm-prohibited", IP6T_ICMP6_ADM_PROHIBITED},
    {"icmp6-addr-unreachable", IP6T_ICMP6_ADDR_UNREACH},
    {"addr-unreach", IP6T_ICMP6_ADDR_UNREACH},
    {"icmp6-port-unreachable", IP6T_ICMP6_PORT_UNREACH},
    {"port-unreach", IP6T_ICMP6_PORT_UNREACH},
};

// The rule's parts as the words give them.
struct Parts {
    bool outInterface = false;
    bool outInverted = false;
    char outiface[IFNAMSIZ] = {};
    unsigned char outifaceMask[IFNAMSIZ] = {};
    bool destination = false;
    bool destinationInverted = false;
    unsigned char address[16] = {};
    unsigned char mask[16] = {};
    bool owner = false;
    xt_owner_match_info ownerInfo{};
    std::string target;
    bool isGoto = false;
    bool rejectWith = false;
    unsigned reject = 0;
};

bool parseNumber(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
    if (number > std::numeric_limits<uint32_t>::max()) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// As the tools parse an interface: a "+" at the end matches any name that
// begins with the rest, and stays in the name; any other name matches whole.
bool parseInterface(const std::string& name, Parts* parts) {
    if (name.empty() || name.size() + 1 > IFNAMSIZ) return false;
    std::memcpy(parts->outiface, name.data(), name.size());
    const size_t masked = name.back() == '+' ? name.size() - 1 : name.size() + 1;
    std::memset(parts->outifaceMask, 0xff, masked);
    return true;
}

bool parseAddress(TableFamily family, const std::string& text, Parts* parts) {
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    const size_t bytes = family == TableFamily::Ipv4 ? 4 : 16;
    uint32_t prefix = static_cast<uint32_t>(bytes * 8);
    if (slash != std::string::npos && (!parseNumber(text.substr(slash + 1), &prefix) || prefix > bytes * 8)) {
        return false;
    }
    if (inet_pton(family == TableFamily::Ipv4 ? AF_INET : AF_INET6, address.c_str(), parts->address) != 1) {
        return false;
    }
    for (size_t i = 0; i < bytes; ++i) {
        const uint32_t bits = prefix >= (i + 1) * 8 ? 8 : (prefix > i * 8 ? prefix - static_cast<uint32_t>(i * 8) : 0);
        parts->mask[i] = static_cast<unsigned char>(bits == 0 ? 0 : 0xff << (8 - bits));
        parts->address[i] &= parts->mask[i];
    }
    return true;
}

bool parseUids(const std::string& text, xt_owner_match_info* info) {
    const size_t dash = text.find('-');
    uint32_t first = 0;
    uint32_t last = 0;
    if (!parseNumber(text.substr(0, dash), &first)) return false;
    last = first;
    if (dash != std::string::npos && !parseNumber(text.substr(dash + 1), &last)) return false;
    if (last < first) return false;
    info->uid_min = first;
    info->uid_max = last;
    return true;
}

template <size_t N>
bool lookUp(const RejectName (&names)[N], const std::string& name, unsigned* value) {
    for (const RejectName& one : names) {
        if (name == one.name) {
            *value = one.value;
            return true;
        }
    }
    return false;
}

bool rejectValue(TableFamily family, const std::string& name, unsigned* value) {
    return family == TableFamily::Ipv4 ? lookUp(kRejectIpv4, name, value) : lookUp(kRejectIpv6, name, value);
}

bool parseWords(TableFamily family, const std::vector<std::string>& words, size_t from, Parts* parts,
                std::string* fault) {
    bool inverted = false;
    auto value = [&](size_t* i) -> const std::string* {
        if (*i + 1 >= words.size()) return nullptr;
        return &words[++*i];
    };
    for (size_t i = from; i < words.size(); ++i) {
        const std::string& word = words[i];
        const std::string* next = nullptr;
        if (word == "!" && !inverted) {
            inverted = true;
            continue;
        }
        if (word == "-o" && !parts->outInterface && (next = value(&i)) != nullptr && parseInterface(*next, parts)) {
            parts->outInterface = true;
            parts->outInverted = inverted;
        } else if (word == "-d" && !parts->destination && (next = value(&i)) != nullptr &&
                   parseAddress(family, *next, parts)) {
            parts->destination = true;
            parts->destinationInverted = inverted;
        } else if (word == "-m" && !inverted && !parts->owner && i + 1 < words.size() && words[i + 1] == "owner") {
            // "-m owner [!] --uid-owner UIDS", as the save tool prints it.
            const size_t rest = words.size() - (i + 2);
            const bool uidInverted = rest >= 1 && words[i + 2] == "!";
            const size_t option = i + 2 + (uidInverted ? 1 : 0);
            if (option + 1 >= words.size() || words[option] != "--uid-owner" ||
                !parseUids(words[option + 1], &parts->ownerInfo)) {
                *fault = "an owner match other than one --uid-owner";
                return false;
            }
            i = option + 1;
            parts->owner = true;
            parts->ownerInfo.match = XT_OWNER_UID;
            parts->ownerInfo.invert = uidInverted ? XT_OWNER_UID : 0;
        } else if ((word == "-j" || word == "-g") && !inverted && parts->target.empty() &&
                   (next = value(&i)) != nullptr) {
            parts->target = *next;
            parts->isGoto = word == "-g";
            if (!parts->isGoto && *next == "REJECT" && i + 1 < words.size() && words[i + 1] == "--reject-with") {
                ++i;
                const std::string* name = value(&i);
                if (name == nullptr || !rejectValue(family, *name, &parts->reject)) {
                    *fault = "reject type " + (name != nullptr ? *name : std::string("missing"));
                    return false;
                }
                parts->rejectWith = true;
            }
        } else {
            *fault = "the word " + word + (next != nullptr ? " " + *next : std::string());
            return false;
        }
        inverted = false;
    }
    if (inverted) {
        *fault = "a \"!\" before nothing";
        return false;
    }
    if (parts->target.empty()) {
        *fault = "a rule without a target";
        return false;
    }
    return true;
}

template <typename Entry>
void fillIp(const Parts& parts, Entry* entry, unsigned char invOut, unsigned char invDst);

template <>
void fillIp<ipt_entry>(const Parts& parts, ipt_entry* entry, unsigned char invOut, unsigned char invDst) {
    std::memcpy(entry->ip.outiface, parts.outiface, IFNAMSIZ);
    std::memcpy(entry->ip.outiface_mask, parts.outifaceMask, IFNAMSIZ);
    std::memcpy(&entry->ip.dst, parts.address, 4);
    std::memcpy(&entry->ip.dmsk, parts.mask, 4);
    if (parts.outInverted) entry->ip.invflags |= invOut;
    if (parts.destinationInverted) entry->ip.invflags |= invDst;
    if (parts.isGoto) entry->ip.flags |= IPT_F_GOTO;
}

template <>
void fillIp<ip6t_entry>(const Parts& parts, ip6t_entry* entry, unsigned char invOut, unsigned char invDst) {
    std::memcpy(entry->ipv6.outiface, parts.outiface, IFNAMSIZ);
    std::memcpy(entry->ipv6.outiface_mask, parts.outifaceMask, IFNAMSIZ);
    std::memcpy(&entry->ipv6.dst, parts.address, 16);
    std::memcpy(&entry->ipv6.dmsk, parts.mask, 16);
    if (parts.outInverted) entry->ipv6.invflags |= invOut;
    if (parts.destinationInverted) entry->ipv6.invflags |= invDst;
    if (parts.isGoto) entry->ipv6.flags |= IP6T_F_GOTO;
}

void header(unsigned char* at, size_t size, const char* name, unsigned char revision) {
    // The match and target headers share their user-side layout.
    xt_entry_target target;
    std::memset(&target, 0, sizeof target);
    target.u.user.target_size = static_cast<__u16>(size);
    std::strncpy(target.u.user.name, name, sizeof target.u.user.name - 1);
    target.u.user.revision = revision;
    std::memcpy(at, &target, sizeof target);
}

template <typename Entry>
std::vector<unsigned char> assemble(const Parts& parts, int32_t verdict, bool reject, unsigned rejectValue,
                                    unsigned char invOut, unsigned char invDst) {
    const size_t matchSize = parts.owner ? xtAlign(sizeof(xt_entry_match)) + xtAlign(sizeof(xt_owner_match_info)) : 0;
    const size_t rejectInfo = sizeof(uint32_t);
    const size_t targetSize = reject ? xtAlign(sizeof(xt_entry_target)) + xtAlign(rejectInfo)
                                     : xtAlign(sizeof(xt_standard_target));
    std::vector<unsigned char> bytes(sizeof(Entry) + matchSize + targetSize, 0);
    Entry entry;
    std::memset(&entry, 0, sizeof entry);
    fillIp(parts, &entry, invOut, invDst);
    entry.target_offset = static_cast<decltype(entry.target_offset)>(sizeof(Entry) + matchSize);
    entry.next_offset = static_cast<decltype(entry.next_offset)>(bytes.size());
    std::memcpy(bytes.data(), &entry, sizeof entry);
    unsigned char* at = bytes.data() + sizeof(Entry);
    if (parts.owner) {
        header(at, matchSize, "owner", 1);
        std::memcpy(at + xtAlign(sizeof(xt_entry_match)), &parts.ownerInfo, sizeof parts.ownerInfo);
        at += matchSize;
    }
    if (reject) {
        header(at, targetSize, "REJECT", 0);
        const uint32_t with = rejectValue;
        std::memcpy(at + xtAlign(sizeof(xt_entry_target)), &with, sizeof with);
    } else {
        header(at, targetSize, XT_STANDARD_TARGET, 0);
        storeU32(at + offsetof(xt_standard_target, verdict), static_cast<uint32_t>(verdict));
    }
    return bytes;
}

}  // namespace

bool buildKernelRule(const KernelTable& table, const std::vector<std::string>& words, size_t from,
                     KernelRule* rule, std::string* fault) {
    Parts parts;
    if (!parseWords(table.family, words, from, &parts, fault)) return false;
    int32_t verdict = 0;
    bool reject = false;
    std::string jumpTo;
    if (parts.target == "ACCEPT" && !parts.isGoto) {
        verdict = -NF_ACCEPT - 1;
    } else if (parts.target == "DROP" && !parts.isGoto) {
        verdict = -NF_DROP - 1;
    } else if (parts.target == "RETURN" && !parts.isGoto) {
        verdict = XT_RETURN;
    } else if (parts.target == "REJECT" && !parts.isGoto) {
        reject = true;
    } else {
        const KernelChain* chain = table.find(parts.target);
        if (chain == nullptr || chain->hook >= 0) {
            *fault = "target " + parts.target + ", no chain of the table";
            return false;
        }
        jumpTo = parts.target;
    }
    if (parts.rejectWith && !reject) {
        *fault = "--reject-with without REJECT";
        return false;
    }
    const unsigned with = parts.rejectWith ? parts.reject
                                 : table.family == TableFamily::Ipv4 ? static_cast<unsigned>(IPT_ICMP_PORT_UNREACHABLE)
                                                                     : static_cast<unsigned>(IP6T_ICMP6_PORT_UNREACH);
    KernelRule made;
    made.bytes = table.family == TableFamily::Ipv4
                     ? assemble<ipt_entry>(parts, verdict, reject, with, IPT_INV_VIA_OUT, IPT_INV_DSTIP)
                     : assemble<ip6t_entry>(parts, verdict, reject, with, IP6T_INV_VIA_OUT, IP6T_INV_DSTIP);
    made.jumpTo = jumpTo;
    *rule = std::move(made);
    return true;
}

}  // namespace zuv
