// A fingerprint of what the blacklists of an x_tables filter table depend
// on, from the table as the kernel hands it out (IPT_SO_GET_ENTRIES and
// its IPv6 counterpart): OUTPUT's rules, every chain they reach, and the
// chains of the blacklists themselves. What the kernel changes per packet
// is left out: each rule's counters, and the data of the matches and
// targets that keep their state in it (a quota's remaining bytes, a
// limit's credit). So traffic leaves it as it is, and any change of a rule
// that could let a packet past a blacklist, or change a blacklist, changes
// it.
#ifndef ZUVKEEPER_XTABLES_FINGERPRINT_H
#define ZUVKEEPER_XTABLES_FINGERPRINT_H

#include <cstddef>
#include <cstdint>

namespace zuvkeeper {

// The table's entries and its built-in chains' first entries, as the
// kernel's info gives them (offsets into entries).
struct XtablesBlob {
    const unsigned char* entries = nullptr;
    size_t size = 0;
    unsigned validHooks = 0;
    const unsigned* hookEntry = nullptr;  // five, indexed by hook
};

// False when the entries do not walk as the kernel's layout of this
// machine says (a layout this build does not know), and then *out is
// unchanged.
bool fingerprintIpv4(const XtablesBlob& blob, uint64_t* out);
bool fingerprintIpv6(const XtablesBlob& blob, uint64_t* out);

// Whether a match or target of this name keeps state the kernel updates
// per packet (or a pointer of the kernel's) in its data.
bool dataChangesPerPacket(const char* name);

}  // namespace zuvkeeper

#endif
