#include "xtables_fingerprint.h"

// The C library's own definitions first: the kernel's headers then leave
// theirs out.
#include <netinet/in.h>

#include <linux/netfilter/x_tables.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv6/ip6_tables.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zuvkeeper {

bool dataChangesPerPacket(const char* name) {
    // quota and quota2 count down the bytes left (quota2 is what netd's
    // bandwidth chains use), limit and hashlimit keep their credit,
    // statistic its nth count, connlimit, rateest, IDLETIMER and LED
    // pointers to the kernel's own state.
    static const char* const kNames[] = {"quota",    "quota2",  "limit",     "hashlimit", "statistic",
                                         "connlimit", "rateest", "RATEEST", "IDLETIMER", "LED"};
    for (const char* known : kNames) {
        if (strncmp(name, known, XT_EXTENSION_MAXNAMELEN) == 0) return true;
    }
    return false;
}

namespace {

// FNV-1a over 64 bits, a word at a time for the longer runs: fast enough
// to run every few tens of milliseconds over a table of thousands of
// rules, and no secret is kept from anyone who can change the table.
class Hasher {
public:
    void bytes(const void* data, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        while (size >= 8) {
            uint64_t word;
            memcpy(&word, p, 8);
            mix(word);
            p += 8;
            size -= 8;
        }
        uint64_t rest = 0;
        memcpy(&rest, p, size);
        mix(rest ^ (static_cast<uint64_t>(size) << 56));
    }
    void number(uint64_t value) { mix(value); }
    void text(const char* name, size_t max) { bytes(name, strnlen(name, max)); }
    uint64_t value() const { return state_; }

private:
    void mix(uint64_t word) {
        state_ ^= word;
        state_ *= 0x100000001b3ULL;
        state_ ^= state_ >> 29;
    }
    uint64_t state_ = 0xcbf29ce484222325ULL;
};

struct Chain {
    size_t first;  // index of its first entry
    size_t end;    // one past its last
    const char* name;
};

constexpr const char* kHookNames[] = {"PREROUTING", "INPUT", "FORWARD", "OUTPUT", "POSTROUTING"};
constexpr unsigned kOutput = 3;
constexpr const char kOwnPrefix[] = "blacklist-";

// The addresses, interfaces, protocol and flags of a rule.
const ipt_ip& addressPart(const ipt_entry& e) { return e.ip; }
const ip6t_ip6& addressPart(const ip6t_entry& e) { return e.ipv6; }

template <typename Entry>
class Walk {
public:
    explicit Walk(const XtablesBlob& blob) : blob_(blob) {}

    bool run(uint64_t* out) {
        if (!index() || !chains()) return false;
        const Chain* output = chainAt(blob_.hookEntry[kOutput]);
        if ((blob_.validHooks & (1u << kOutput)) == 0 || output == nullptr) return false;
        std::vector<bool> taken(chains_.size(), false);
        std::vector<size_t> queue = {static_cast<size_t>(output - chains_.data())};
        taken[queue[0]] = true;
        for (size_t c = 0; c < chains_.size(); ++c) {
            if (strncmp(chains_[c].name, kOwnPrefix, sizeof kOwnPrefix - 1) == 0 && !taken[c]) {
                taken[c] = true;
                queue.push_back(c);
            }
        }
        Hasher hash;
        // Breadth first from OUTPUT: each chain reached is hashed once, in
        // an order only the rules decide.
        for (size_t at = 0; at < queue.size(); ++at) {
            const Chain& chain = chains_[queue[at]];
            hash.text(chain.name, XT_FUNCTION_MAXNAMELEN);
            for (size_t e = chain.first; e < chain.end; ++e) {
                long jump = -1;
                if (!entry(e, &hash, &jump)) return false;
                if (jump >= 0 && !taken[static_cast<size_t>(jump)]) {
                    taken[static_cast<size_t>(jump)] = true;
                    queue.push_back(static_cast<size_t>(jump));
                }
            }
        }
        *out = hash.value();
        return true;
    }

private:
    const Entry* at(size_t i) const { return reinterpret_cast<const Entry*>(blob_.entries + offsets_[i]); }

    static const xt_entry_target* targetOf(const Entry* e) {
        return reinterpret_cast<const xt_entry_target*>(reinterpret_cast<const unsigned char*>(e) + e->target_offset);
    }

    // Every entry's offset, each checked to lie within the table.
    bool index() {
        size_t off = 0;
        while (off < blob_.size) {
            if (off % alignof(Entry) != 0 || blob_.size - off < sizeof(Entry)) return false;
            const Entry* e = reinterpret_cast<const Entry*>(blob_.entries + off);
            if (e->target_offset < sizeof(Entry) || e->next_offset < e->target_offset + sizeof(xt_entry_target) ||
                e->next_offset > blob_.size - off) {
                return false;
            }
            const xt_entry_target* t = targetOf(e);
            if (t->u.target_size < sizeof(xt_entry_target) ||
                t->u.target_size > e->next_offset - e->target_offset) {
                return false;
            }
            offsets_.push_back(off);
            off += e->next_offset;
        }
        return !offsets_.empty();
    }

    static bool isError(const xt_entry_target* t) {
        return strncmp(t->u.user.name, XT_ERROR_TARGET, XT_EXTENSION_MAXNAMELEN) == 0;
    }

    // The built-in chains start at their hooks' entries, the user-defined
    // ones after their head (an ERROR target naming them); each ends where
    // the next starts or at the next head.
    bool chains() {
        for (unsigned h = 0; h < 5; ++h) {
            if ((blob_.validHooks & (1u << h)) == 0) continue;
            size_t i = indexOf(blob_.hookEntry[h]);
            if (i == offsets_.size()) return false;
            chains_.push_back({i, 0, kHookNames[h]});
        }
        for (size_t i = 0; i + 1 < offsets_.size(); ++i) {
            const xt_entry_target* t = targetOf(at(i));
            if (isError(t) && t->u.target_size >= sizeof(xt_error_target)) {
                chains_.push_back({i + 1, 0, reinterpret_cast<const xt_error_target*>(t)->errorname});
            }
        }
        std::sort(chains_.begin(), chains_.end(), [](const Chain& a, const Chain& b) { return a.first < b.first; });
        startingAt_.assign(offsets_.size() + 1, -1);
        for (size_t c = 0; c < chains_.size(); ++c) {
            if (startingAt_[chains_[c].first] >= 0) return false;  // two chains at one entry
            startingAt_[chains_[c].first] = static_cast<long>(c);
        }
        for (size_t c = 0; c < chains_.size(); ++c) {
            size_t limit = c + 1 < chains_.size() ? chains_[c + 1].first : offsets_.size();
            size_t end = chains_[c].first;
            while (end < limit && !isError(targetOf(at(end)))) ++end;
            chains_[c].end = end;
        }
        return true;
    }

    size_t indexOf(size_t offset) const {
        auto found = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
        return found != offsets_.end() && *found == offset ? static_cast<size_t>(found - offsets_.begin())
                                                           : offsets_.size();
    }

    const Chain* chainAt(size_t offset) const {
        long c = startingAt_[indexOf(offset)];
        return c >= 0 ? &chains_[static_cast<size_t>(c)] : nullptr;
    }

    // One rule without its counters, its back pointer or the per-packet
    // state of its extensions; a jump is hashed as the chain it reaches,
    // whose index goes to *jump, so that rules moving in another chain
    // leave it alike.
    bool entry(size_t i, Hasher* hash, long* jump) const {
        const Entry* e = at(i);
        hash->bytes(&addressPart(*e), sizeof addressPart(*e));
        const unsigned char* base = reinterpret_cast<const unsigned char*>(e);
        for (size_t off = sizeof(Entry); off < e->target_offset;) {
            const xt_entry_match* m = reinterpret_cast<const xt_entry_match*>(base + off);
            if (e->target_offset - off < sizeof(xt_entry_match) || m->u.match_size < sizeof(xt_entry_match) ||
                m->u.match_size > e->target_offset - off) {
                return false;
            }
            extension(m->u.user.name, m->u.user.revision, m->u.match_size, m->data, hash);
            off += m->u.match_size;
        }
        const xt_entry_target* t = targetOf(e);
        if (t->u.user.name[0] != '\0') {
            extension(t->u.user.name, t->u.user.revision, t->u.target_size, t->data, hash);
            return true;
        }
        // The standard target: a verdict, or a jump (or goto, in the
        // flags hashed above) by offset.
        if (t->u.target_size < sizeof(xt_standard_target)) return false;
        int verdict = reinterpret_cast<const xt_standard_target*>(t)->verdict;
        hash->text("", 1);
        if (verdict < 0) {
            hash->number(static_cast<uint32_t>(verdict));
            return true;
        }
        const Chain* reached = chainAt(static_cast<size_t>(verdict));
        if (reached == nullptr) {
            // A rule without a target goes on to the next entry by its
            // offset; anything else into a chain's middle. Either as the
            // distance in entries, which other chains leave alike.
            size_t to = indexOf(static_cast<size_t>(verdict));
            if (to == offsets_.size()) return false;
            hash->number(static_cast<uint64_t>(static_cast<long>(to) - static_cast<long>(i)) ^ (1ULL << 40));
            return true;
        }
        hash->text(reached->name, XT_FUNCTION_MAXNAMELEN);
        *jump = reached - chains_.data();
        return true;
    }

    static void extension(const char* name, unsigned revision, size_t size, const unsigned char* data,
                          Hasher* hash) {
        hash->text(name, XT_EXTENSION_MAXNAMELEN);
        hash->number(revision | (static_cast<uint64_t>(size) << 8));
        if (!dataChangesPerPacket(name)) hash->bytes(data, size - sizeof(xt_entry_match));
    }

    const XtablesBlob& blob_;
    std::vector<size_t> offsets_;
    std::vector<Chain> chains_;
    std::vector<long> startingAt_;  // per entry index: the chain starting there, or -1
};

}  // namespace

bool fingerprintIpv4(const XtablesBlob& blob, uint64_t* out) { return Walk<ipt_entry>(blob).run(out); }
bool fingerprintIpv6(const XtablesBlob& blob, uint64_t* out) { return Walk<ip6t_entry>(blob).run(out); }

}  // namespace zuvkeeper
