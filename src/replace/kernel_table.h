// A filter table as the kernel holds it, taken apart into chains of entries
// and put together again: what a commit through the kernel edits. Every
// entry keeps its bytes; only the offsets that jumps and hooks name are
// worked out again.
#ifndef ZUV_REPLACE_KERNEL_TABLE_H
#define ZUV_REPLACE_KERNEL_TABLE_H

#include "platform/kernel_table_socket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zuv {

// The size of the fixed part of an entry in the family (ipt_entry, ip6t_entry).
size_t entryHeaderSize(TableFamily family);

struct KernelRule {
    // The whole entry: its fixed part, matches and target. A jump's verdict
    // is left as read (or 0) and written at compile time.
    std::vector<unsigned char> bytes;
    // The chain a jump or goto leads to; "" for any other target.
    std::string jumpTo;
    // A rule without a target: on to the next entry.
    bool fallsThrough = false;
    // The entry it was read as, for its counters; -1 for a new one.
    long readIndex = -1;
};

struct KernelChain {
    std::string name;
    // A built-in chain's hook (NF_INET_*); -1 for a chain of the user's.
    int hook = -1;
    std::vector<KernelRule> rules;
    // A built-in chain's policy entry, as read.
    KernelRule policy;
};

struct KernelTable {
    TableFamily family = TableFamily::Ipv4;
    uint32_t validHooks = 0;
    // The built-in chains in the kernel's order, then the others.
    std::vector<KernelChain> chains;
    // The entry count of the table as read.
    uint32_t readCount = 0;

    // A long list's text names a chain per line, among a thousand: found by
    // hash, the index made again whenever chains were added or removed.
    KernelChain* find(const std::string& name);
    const KernelChain* find(const std::string& name) const;

private:
    mutable std::unordered_map<std::string, size_t> index_;
};

// Takes the kernel's entries apart. False, with why in *fault, when they are
// not a table as the tools lay one (a jump into the middle of a chain, a
// hook that starts no chain, a broken entry).
bool parseKernelTable(const KernelTableImage& image, TableFamily family, KernelTable* table, std::string* fault);

struct CompiledTable {
    KernelTableReplacement replacement;
    // Per entry of the replacement, the entry of the table read that it
    // keeps the counters of; -1 for none.
    std::vector<long> readIndexOf;
};

// Lays the table out as the tools do: the built-in chains first, then the
// others in the order of their names (strcmp), each headed by an ERROR entry
// naming it and ended by a RETURN, and a last ERROR entry. False, with why in
// *fault, when a jump names no chain of the table.
bool compileKernelTable(const KernelTable& table, CompiledTable* compiled, std::string* fault);

}  // namespace zuv

#endif
