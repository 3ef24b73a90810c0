#include "replace/kernel_table.h"

#include "replace/kernel_entry.h"

#include <netinet/in.h>
// After the C library's: the kernel's headers then leave its types alone.
#include <linux/netfilter.h>
#include <linux/netfilter/x_tables.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace zuv {
namespace {

const char* const kHookNames[TABLE_HOOKS] = {"PREROUTING", "INPUT", "FORWARD", "OUTPUT", "POSTROUTING"};
// The table's last entry names this.
const char* const kTableEnd = "ERROR";

struct ReadEntry {
    size_t offset;
    size_t size;
    size_t targetOffset;
};

bool walk(const KernelTableImage& image, const EntryShape& shape, std::vector<ReadEntry>* entries,
          std::string* fault) {
    const size_t total = image.entries.size();
    const unsigned char* bytes = image.entries.data();
    for (size_t offset = 0; offset < total;) {
        if (total - offset < shape.size) {
            *fault = "an entry cut short at offset " + std::to_string(offset);
            return false;
        }
        const size_t targetOffset = loadU16(bytes + offset + shape.targetOffsetAt);
        const size_t size = loadU16(bytes + offset + shape.nextOffsetAt);
        if (targetOffset < shape.size || size > total - offset || size < targetOffset + sizeof(xt_entry_target) ||
            loadU16(bytes + offset + targetOffset) > size - targetOffset) {
            *fault = "a broken entry at offset " + std::to_string(offset);
            return false;
        }
        entries->push_back({offset, size, targetOffset});
        offset += size;
    }
    if (entries->size() != image.entryCount) {
        *fault = "entries " + std::to_string(entries->size()) + " where the table counts " +
                 std::to_string(image.entryCount);
        return false;
    }
    return true;
}

int hookStartingAt(const KernelTableImage& image, size_t offset) {
    for (size_t hook = 0; hook < TABLE_HOOKS; ++hook) {
        if ((image.validHooks & (1u << hook)) != 0 && image.hookEntry[hook] == offset) return static_cast<int>(hook);
    }
    return -1;
}

}  // namespace

size_t entryHeaderSize(TableFamily family) { return entryShape(family).size; }

KernelChain* KernelTable::find(const std::string& name) {
    auto hit = index_.find(name);
    if (hit != index_.end() && hit->second < chains.size() && chains[hit->second].name == name) {
        return &chains[hit->second];
    }
    // Missing, or stale: the chains changed since the index was made. Only
    // a chain that is there makes it again: names looked for before their
    // chains are made cost a walk, not a new index each.
    const auto found =
        std::find_if(chains.begin(), chains.end(), [&name](const KernelChain& c) { return c.name == name; });
    if (found == chains.end()) return nullptr;
    index_.clear();
    for (size_t i = 0; i < chains.size(); ++i) index_.emplace(chains[i].name, i);
    return &*found;
}

const KernelChain* KernelTable::find(const std::string& name) const {
    return const_cast<KernelTable*>(this)->find(name);
}

bool parseKernelTable(const KernelTableImage& image, TableFamily family, KernelTable* table, std::string* fault) {
    const EntryShape shape = entryShape(family);
    std::vector<ReadEntry> entries;
    if (!walk(image, shape, &entries, fault)) return false;
    table->family = family;
    table->validHooks = image.validHooks;
    table->readCount = image.entryCount;
    table->chains.clear();

    const unsigned char* bytes = image.entries.data();
    // Where each chain of the user's begins: the entry after its head.
    std::unordered_map<size_t, std::string> starts;
    bool ended = false;
    // The chain now being read ends with its policy or its RETURN.
    auto closeChain = [&]() -> bool {
        if (table->chains.empty()) return true;
        KernelChain& chain = table->chains.back();
        if (chain.rules.empty()) {
            *fault = "chain " + chain.name + " has no last entry";
            return false;
        }
        KernelRule last = chain.rules.back();
        chain.rules.pop_back();
        if (chain.hook >= 0) {
            if (image.underflow[chain.hook] != entries[static_cast<size_t>(last.readIndex)].offset) {
                *fault = "chain " + chain.name + " ends elsewhere than its underflow";
                return false;
            }
            chain.policy = std::move(last);
        }
        return true;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const ReadEntry& entry = entries[i];
        if (ended) {
            *fault = "entries after the table's end";
            return false;
        }
        const unsigned char* target = bytes + entry.offset + entry.targetOffset;
        const size_t targetSize = entry.size - entry.targetOffset;
        const int hook = hookStartingAt(image, entry.offset);
        if (isErrorTarget(target)) {
            if (hook >= 0) {
                *fault = "an ERROR entry where a hook begins";
                return false;
            }
            if (!closeChain()) return false;
            const std::string name = errorName(target, targetSize);
            if (i + 1 == entries.size()) {
                if (name != kTableEnd) {
                    *fault = "the table ends in " + name;
                    return false;
                }
                ended = true;
                continue;
            }
            KernelChain chain;
            chain.name = name;
            table->chains.push_back(chain);
            starts[entries[i + 1].offset] = name;
            continue;
        }
        if (hook >= 0) {
            if (!closeChain()) return false;
            KernelChain chain;
            chain.name = kHookNames[hook];
            chain.hook = hook;
            table->chains.push_back(chain);
        } else if (table->chains.empty()) {
            *fault = "an entry before any chain";
            return false;
        }
        KernelRule rule;
        rule.bytes.assign(bytes + entry.offset, bytes + entry.offset + entry.size);
        rule.readIndex = static_cast<long>(i);
        table->chains.back().rules.push_back(std::move(rule));
    }
    if (!ended) {
        *fault = "no entry ends the table";
        return false;
    }
    for (size_t hook = 0; hook < TABLE_HOOKS; ++hook) {
        if ((image.validHooks & (1u << hook)) == 0) continue;
        const bool found = std::any_of(table->chains.begin(), table->chains.end(),
                                       [hook](const KernelChain& c) { return c.hook == static_cast<int>(hook); });
        if (!found) {
            *fault = std::string("no chain begins at the hook of ") + kHookNames[hook];
            return false;
        }
    }
    // A name is a chain's alone: two would be one to the tools and to a
    // restore text.
    std::unordered_set<std::string> names;
    for (const KernelChain& chain : table->chains) {
        if (chain.name.empty() || !names.insert(chain.name).second) {
            *fault = "two chains named \"" + chain.name + "\"";
            return false;
        }
    }
    // Jumps name offsets: each must be where a chain of the user's begins.
    for (KernelChain& chain : table->chains) {
        for (KernelRule& rule : chain.rules) {
            const unsigned char* entry = rule.bytes.data();
            const size_t targetOffset = loadU16(entry + shape.targetOffsetAt);
            const unsigned char* target = entry + targetOffset;
            if (!isStandardTarget(target)) continue;
            const int32_t verdict = static_cast<int32_t>(loadU32(target + verdictOffset()));
            if (verdict < 0) continue;
            const size_t offset = entries[static_cast<size_t>(rule.readIndex)].offset;
            if (static_cast<size_t>(verdict) == offset + rule.bytes.size()) {
                rule.fallsThrough = true;
                continue;
            }
            const auto start = starts.find(static_cast<size_t>(verdict));
            if (start == starts.end()) {
                *fault = "a rule of " + chain.name + " jumps to offset " + std::to_string(verdict) +
                         ", where no chain begins";
                return false;
            }
            rule.jumpTo = start->second;
        }
    }
    return true;
}

bool compileKernelTable(const KernelTable& table, CompiledTable* compiled, std::string* fault) {
    const EntryShape shape = entryShape(table.family);
    std::vector<const KernelChain*> order;
    for (const KernelChain& chain : table.chains) {
        if (chain.hook >= 0) order.push_back(&chain);
    }
    const size_t builtins = order.size();
    for (const KernelChain& chain : table.chains) {
        if (chain.hook < 0) order.push_back(&chain);
    }
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(builtins), order.end(),
              [](const KernelChain* a, const KernelChain* b) {
                  return std::strcmp(a->name.c_str(), b->name.c_str()) < 0;
              });

    const size_t headSize = shape.size + errorTargetSize();
    const size_t returnSize = shape.size + standardTargetSize();
    // First pass: where each chain begins.
    std::map<std::string, size_t> starts;
    size_t offset = 0;
    for (const KernelChain* chain : order) {
        if (chain->hook < 0) offset += headSize;
        starts[chain->name] = offset;
        for (const KernelRule& rule : chain->rules) offset += rule.bytes.size();
        offset += chain->hook >= 0 ? chain->policy.bytes.size() : returnSize;
    }
    offset += headSize;

    KernelTableReplacement& out = compiled->replacement;
    out = KernelTableReplacement();
    compiled->readIndexOf.clear();
    out.validHooks = table.validHooks;
    out.replacedCount = table.readCount;
    out.entries.reserve(offset);
    auto emit = [&](std::vector<unsigned char> bytes, long readIndex) {
        storeU32(bytes.data() + shape.comefromAt, 0);
        out.entries.insert(out.entries.end(), bytes.begin(), bytes.end());
        compiled->readIndexOf.push_back(readIndex);
        ++out.entryCount;
    };
    for (const KernelChain* chain : order) {
        if (chain->hook >= 0) {
            out.hookEntry[chain->hook] = static_cast<uint32_t>(out.entries.size());
        } else {
            emit(errorEntry(table.family, chain->name), -1);
        }
        for (const KernelRule& rule : chain->rules) {
            std::vector<unsigned char> bytes = rule.bytes;
            const size_t targetOffset = loadU16(bytes.data() + shape.targetOffsetAt);
            unsigned char* verdict = bytes.data() + targetOffset + verdictOffset();
            if (rule.fallsThrough) {
                storeU32(verdict, static_cast<uint32_t>(out.entries.size() + bytes.size()));
            } else if (!rule.jumpTo.empty()) {
                const auto start = starts.find(rule.jumpTo);
                if (start == starts.end() || table.find(rule.jumpTo)->hook >= 0) {
                    *fault = "a rule of " + chain->name + " jumps to " + rule.jumpTo + ", no chain of the table";
                    return false;
                }
                storeU32(verdict, static_cast<uint32_t>(start->second));
            }
            emit(std::move(bytes), rule.readIndex);
        }
        if (chain->hook >= 0) {
            out.underflow[chain->hook] = static_cast<uint32_t>(out.entries.size());
            emit(chain->policy.bytes, chain->policy.readIndex);
        } else {
            emit(standardEntry(table.family, XT_RETURN), -1);
        }
    }
    emit(errorEntry(table.family, kTableEnd), -1);
    return true;
}

}  // namespace zuv
