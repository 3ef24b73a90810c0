// The uids of a replacement list, checked whole before anything runs.
#ifndef ZUV_REPLACE_UID_SET_H
#define ZUV_REPLACE_UID_SET_H

#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

// first..last, both listed; first == last for a single uid.
struct UidRange {
    uint32_t first;
    uint32_t last;
    bool operator==(const UidRange& other) const { return first == other.first && last == other.last; }
};

struct UidCheck {
    bool ok = false;
    // Ascending, each uid once.
    std::vector<uint32_t> uids;
    // When !ok: the first bad field, non-printable bytes escaped ("\x0a"),
    // cut to 64 bytes; "(null)" for a null list.
    std::string badField;
};

// Reads a "|"-separated list without changing it. Empty fields are skipped.
// Every other field must be plain decimal: 1 to 10 digits, no sign, no
// leading zero but for "0" itself, at most 4294967294 (the kernel's "no uid").
UidCheck checkUidList(const char* list);

// Ascending runs of consecutive uids, one range each.
std::vector<UidRange> mergeRanges(const std::vector<uint32_t>& ascendingUids);

}  // namespace zuv

#endif
