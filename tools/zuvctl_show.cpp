/*
 * Turns a firewall listing into one text line per blacklist chain. The listing is first split into
 * a table of declared chains and their rules. Each blacklist is then walked from its top chain
 * through the numbered sub-chains it reaches, gathering uids on the way. The table is built once
 * per listing and only read afterwards, so both blacklists share it, and the two address families
 * never mix because each gets its own.
 */
#include "zuvctl_show.h"

#include "firewall_vocabulary.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace zuvctl {
namespace {

using Words = std::vector<std::string>;

struct Blacklist {
    const char* chain;
    const char* verdict;
};

// In the order show prints them.
const Blacklist kBlacklists[] = {{zuv::MMS_CHAIN, zuv::MMS_VERDICT}, {zuv::DATA_CHAIN, zuv::DATA_VERDICT}};

// A chain declared without rules is in chains but has no entry in rules. OUTPUT can have rules
// here without being in chains, since only "-N" lines fill that set.
struct Table {
    std::set<std::string> chains;
    // Each chain's "-A" lines, split into words, in listing order.
    std::map<std::string, std::vector<Words>> rules;
};

Table readTable(const std::string& listing) {
    Table table;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::istringstream lineIn(line);
        Words w;
        for (std::string word; lineIn >> word;) {
            w.push_back(word);
        }
        if (w.size() == 2 && w[0] == "-N") {
            table.chains.insert(w[1]);
        } else if (w.size() >= 2 && w[0] == "-A") {
            // The key is copied out of w[1] before push_back moves the words away, so w must not
            // be read after this.
            table.rules[w[1]].push_back(std::move(w));
        }
    }
    return table;
}

// The result points into the rule itself, so it lasts only as long as the rule is unchanged. Null
// means the flag is missing or is the last word.
const std::string* valueAfter(const Words& rule, const char* flag) {
    auto at = std::find(rule.begin(), rule.end(), flag);
    return at == rule.end() || at + 1 == rule.end() ? nullptr : &*(at + 1);
}

// Where the rule sends a packet it matches: a verdict or a chain.
const std::string* targetOf(const Words& rule) {
    const std::string* to = valueAfter(rule, "-j");
    return to != nullptr ? to : valueAfter(rule, "-g");
}

// "<top>-<digits>": the names the tree's chains have. Only these are followed,
// so a jump elsewhere is not mistaken for part of the blacklist.
bool isSubChainOf(const std::string& name, const std::string& top) {
    // The length test demands at least one character after the dash; without it "blacklist-data-"
    // would pass, as all_of is true for an empty range. It also keeps the index below in bounds.
    if (name.size() <= top.size() + 1 || name.compare(0, top.size(), top) != 0 || name[top.size()] != '-') {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(top.size()) + 1, name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

void addDistinct(std::vector<std::string>* list, const std::string& value) {
    if (std::find(list->begin(), list->end(), value) == list->end()) {
        list->push_back(value);
    }
}

// "10001" or "10000-10007" as numbers, for ascending order; anything else
// sorts after them, by its text.
std::tuple<bool, unsigned long long, unsigned long long, std::string> rangeKey(const std::string& range) {
    // "10000-10007" gives (false, 10000, 10007, "") and "10001" gives (false, 10001, 10001, "").
    // False orders before true, which puts text last.
    const char* text = range.c_str();
    char* end = nullptr;
    unsigned long long first = strtoull(text, &end, 10);
    // strtoull also takes leading blanks and signs, so the first character must be checked to be a
    // digit.
    bool numeric = end != text && text[0] >= '0' && text[0] <= '9';
    unsigned long long last = first;
    if (numeric && *end == '-') {
        const char* second = end + 1;
        last = strtoull(second, &end, 10);
        numeric = end != second && second[0] >= '0' && second[0] <= '9';
    }
    numeric = numeric && *end == '\0';
    return numeric ? std::make_tuple(false, first, last, std::string()) : std::make_tuple(true, 0ULL, 0ULL, range);
}

std::string summariseChain(const Table& table, const Blacklist& blacklist) {
    const std::string top = blacklist.chain;
    std::string summary = top + ":";
    if (table.chains.count(top) == 0) {
        return summary + " absent";
    }
    std::vector<std::string> own;     // rules of the top chain itself
    std::vector<std::string> leaves;  // rules at the ends of the tree
    std::vector<std::string> reached = {top};
    // The list grows while it is walked, hence the index and the copied name: push_back may move
    // the elements. Adding a chain only once also ends the walk if sub-chains jump in a circle.
    for (size_t next = 0; next < reached.size(); ++next) {
        const std::string chain = reached[next];
        auto rules = table.rules.find(chain);
        if (rules == table.rules.end()) {
            continue;
        }
        for (const Words& rule : rules->second) {
            const std::string* to = targetOf(rule);
            if (to != nullptr && isSubChainOf(*to, top)) {
                if (std::find(reached.begin(), reached.end(), *to) == reached.end()) {
                    reached.push_back(*to);
                }
                continue;
            }
            // A jump out of the blacklist blocks nothing by itself.
            if (to != nullptr && table.chains.count(*to) != 0) {
                continue;
            }
            const std::string* uid = valueAfter(rule, "--uid-owner");
            if (uid == nullptr) {
                continue;
            }
            // The top chain's rules count whatever their verdict, while a sub-chain's rule must
            // carry this blacklist's own.
            if (chain == top) {
                addDistinct(&own, *uid);
            } else if (to != nullptr && *to == blacklist.verdict) {
                addDistinct(&leaves, *uid);
            }
        }
    }
    std::sort(leaves.begin(), leaves.end(),
              [](const std::string& a, const std::string& b) { return rangeKey(a) < rangeKey(b); });
    // Duplicates are dropped within each list, not across them: 10005 may stand beside
    // 10000-10007.
    own.insert(own.end(), leaves.begin(), leaves.end());
    if (own.empty()) {
        summary += " none";
    }
    for (const std::string& uid : own) {
        summary += " " + uid;
    }
    // The whole rule is compared, so a jump narrowed by further matches does not count as a hook.
    const Words hook = {"-A", "OUTPUT", "-j", top};
    auto output = table.rules.find("OUTPUT");
    if (output == table.rules.end() ||
        std::find(output->second.begin(), output->second.end(), hook) == output->second.end()) {
        summary += " (not hooked into OUTPUT)";
    }
    return summary;
}

}  // namespace

// An empty listing still gives a line for each blacklist, reading "absent".
std::vector<std::string> summariseChains(const std::string& listing) {
    Table table = readTable(listing);
    std::vector<std::string> summaries;
    for (const Blacklist& blacklist : kBlacklists) {
        summaries.push_back(summariseChain(table, blacklist));
    }
    return summaries;
}

std::vector<std::string> summariseFamilies(const std::string& ipv4Listing, const std::string& ipv6Listing) {
    std::vector<std::string> lines = {"IPv4:"};
    for (const std::string& line : summariseChains(ipv4Listing)) {
        lines.push_back(line);
    }
    lines.push_back("IPv6:");
    for (const std::string& line : summariseChains(ipv6Listing)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace zuvctl
