// The fixed part of a family's kernel entry (ipt_entry, ip6t_entry), reached
// by offset, so that the table's code takes both families' entries as bytes.
#ifndef ZUV_REPLACE_KERNEL_ENTRY_H
#define ZUV_REPLACE_KERNEL_ENTRY_H

#include "platform/kernel_table_socket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

struct EntryShape {
    size_t size;            // of the fixed part
    size_t targetOffsetAt;  // u16: where the target begins
    size_t nextOffsetAt;    // u16: the entry's whole size
    size_t comefromAt;      // u32, the kernel's scratch
    size_t countersAt;      // xt_counters
    size_t flagsAt;         // u8 of the address part
    unsigned char gotoFlag;  // the flag that makes a jump a goto
};

EntryShape entryShape(TableFamily family);

// A size rounded up as the kernel aligns matches, targets and entries (its
// XT_ALIGN, whose typeof strict C++ does not take).
size_t xtAlign(size_t size);

uint16_t loadU16(const unsigned char* at);
uint32_t loadU32(const unsigned char* at);
void storeU32(unsigned char* at, uint32_t value);

// The size of a standard target (a verdict or a jump), aligned.
size_t standardTargetSize();
// The size of an ERROR target, aligned.
size_t errorTargetSize();

// A standard target's name is empty; its verdict follows the target header.
bool isStandardTarget(const unsigned char* target);
bool isErrorTarget(const unsigned char* target);
// Where a standard target's verdict is, from the target's start.
size_t verdictOffset();
// The name an ERROR target carries (a chain's, or "ERROR" at the table's end).
std::string errorName(const unsigned char* target, size_t targetSize);

// An entry that matches everything, with a standard target: verdict < 0 is
// one of the kernel's (-NF_ACCEPT - 1, ...), >= 0 an offset.
std::vector<unsigned char> standardEntry(TableFamily family, int32_t verdict);
// An entry that matches everything, with an ERROR target naming name.
std::vector<unsigned char> errorEntry(TableFamily family, const std::string& name);

// Whether two entries are the same rule, as the tools compare them: the
// address part (interfaces under their masks), the matches and the target;
// not counters nor the kernel's scratch, and not a jump's verdict, which the
// caller compares as the chains jumped to.
bool sameRule(TableFamily family, const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

}  // namespace zuv

#endif
