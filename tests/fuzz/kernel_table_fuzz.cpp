// Fuzz target for taking a kernel table apart and laying it out again. The
// input is a table as the kernel's "get info" and "get entries" give it:
// one byte for the family (even: IPv4, odd: IPv6), the valid hooks, five
// hook entries, five underflows and the entry count (each four bytes, host
// order), then the entries. Taking it apart must never fail on it; a table
// taken apart must be laid out again, and what is laid out must come apart
// into the same chains, rules and jumps. A replace text applied to it must
// never fail either, and leave a table that lays out.
#include "replace/kernel_edit.h"
#include "replace/kernel_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        fprintf(stderr, "property failed at line %d\n", line);
        abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

constexpr size_t kHeader = 1 + 4 * (2 + 2 * zuv::TABLE_HOOKS);

uint32_t word(const uint8_t* at) {
    uint32_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

zuv::KernelTableImage imageOf(const zuv::CompiledTable& compiled) {
    zuv::KernelTableImage image;
    image.validHooks = compiled.replacement.validHooks;
    for (size_t hook = 0; hook < zuv::TABLE_HOOKS; ++hook) {
        image.hookEntry[hook] = compiled.replacement.hookEntry[hook];
        image.underflow[hook] = compiled.replacement.underflow[hook];
    }
    image.entryCount = compiled.replacement.entryCount;
    image.entries = compiled.replacement.entries;
    return image;
}

void checkSame(const zuv::KernelTable& a, const zuv::KernelTable& b) {
    check(a.chains.size() == b.chains.size());
    for (const zuv::KernelChain& chain : a.chains) {
        const zuv::KernelChain* other = b.find(chain.name);
        check(other != nullptr);
        check(other->hook == chain.hook);
        check(other->rules.size() == chain.rules.size());
        for (size_t i = 0; i < chain.rules.size(); ++i) {
            check(other->rules[i].jumpTo == chain.rules[i].jumpTo);
            check(other->rules[i].fallsThrough == chain.rules[i].fallsThrough);
            check(other->rules[i].bytes.size() == chain.rules[i].bytes.size());
        }
    }
}

const char* const kText =
    "*filter\n"
    ":blacklist-data - [0:0]\n"
    ":blacklist-data-1 - [0:0]\n"
    "-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10003 -g blacklist-data-1\n"
    "-A blacklist-data -o wlan+ -j RETURN\n"
    "-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT\n"
    "-A blacklist-data-1 -m owner --uid-owner 10003 -j REJECT --reject-with icmp-port-unreachable\n"
    "-D OUTPUT -j blacklist-data\n"
    "-I OUTPUT -j blacklist-data\n"
    "COMMIT\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const zuv::TableFamily family = data[0] % 2 == 0 ? zuv::TableFamily::Ipv4 : zuv::TableFamily::Ipv6;
    zuv::KernelTableImage image;
    image.validHooks = word(data + 1);
    for (size_t hook = 0; hook < zuv::TABLE_HOOKS; ++hook) {
        image.hookEntry[hook] = word(data + 5 + 4 * hook);
        image.underflow[hook] = word(data + 25 + 4 * hook);
    }
    image.entryCount = word(data + 45);
    image.entries.assign(data + kHeader, data + size);

    zuv::KernelTable table;
    std::string fault;
    if (!zuv::parseKernelTable(image, family, &table, &fault)) return 0;
    zuv::CompiledTable compiled;
    check(zuv::compileKernelTable(table, &compiled, &fault));
    check(compiled.replacement.entryCount == compiled.readIndexOf.size());
    zuv::KernelTable again;
    check(zuv::parseKernelTable(imageOf(compiled), family, &again, &fault));
    checkSame(table, again);

    std::string textFault;
    if (zuv::applyRestoreText(kText, &table, &textFault)) {
        zuv::CompiledTable edited;
        check(zuv::compileKernelTable(table, &edited, &fault));
        zuv::KernelTable back;
        check(zuv::parseKernelTable(imageOf(edited), family, &back, &fault));
        checkSame(table, back);
    }
    return 0;
}
