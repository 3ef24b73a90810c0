#include "layout_texts.h"

#include "data_commands.h"
#include "firewall_vocabulary.h"

#include <utility>

namespace bench {
namespace {

std::string rangeText(uint32_t first, uint32_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

struct Node {
    uint32_t first;
    uint32_t last;
    size_t chain;  // index into the chains being built
};

}  // namespace

std::vector<uint32_t> listedUids(int count, bool alternating) {
    std::vector<uint32_t> uids;
    for (int i = 0; i < count; ++i) {
        // With a count of 3, the alternating offsets are 0, 2 and 4 instead of 0, 1 and 2, so no
        // two uids are neighbours that could share a range.
        uids.push_back(static_cast<uint32_t>(FIRST_UID + (alternating ? 2 * i : i)));
    }
    return uids;
}

std::string uidListText(const std::vector<uint32_t>& uids) {
    std::string text;
    for (uint32_t uid : uids) {
        // The bar goes in front of every uid but the first, so an empty list gives empty text.
        text += (text.empty() ? "" : "|") + std::to_string(uid);
    }
    return text;
}

std::vector<Range> rangesOf(const std::vector<uint32_t>& uids) {
    std::vector<Range> ranges;
    for (uint32_t uid : uids) {
        if (!ranges.empty() && ranges.back().last + 1 == uid) {
            ranges.back().last = uid;
        } else {
            ranges.push_back({uid, uid});
        }
    }
    return ranges;
}

std::vector<Chain> perUidLayout(const std::vector<uint32_t>& uids) {
    Chain top{zuv::DATA_CHAIN, {}};
    for (uint32_t uid : uids) {
        for (const char* pattern : zuv::DATA_INTERFACE_PATTERNS) {
            top.rules.push_back(std::string("-A ") + zuv::DATA_CHAIN + " -m owner --uid-owner " + std::to_string(uid) +
                                " -o " + pattern + " -j " + zuv::DATA_VERDICT);
        }
    }
    return {top};
}

std::vector<Chain> treeLayout(const std::vector<Range>& ranges, size_t fanOut, size_t leafSize) {
    const std::string top = zuv::DATA_CHAIN;
    if (ranges.empty()) {
        return {Chain{top, {}}};
    }
    // Built bottom-up: leaves first, then each level groups the one below,
    // until one chain (the root) is left. Names are given at the end.
    struct Built {
        std::vector<std::string> bodies;  // rule text after "-A <name> "
        std::vector<size_t> children;     // for inner chains
        bool leaf;
    };
    std::vector<Built> built;
    std::vector<Node> level;
    for (size_t i = 0; i < ranges.size(); i += leafSize) {
        Built leaf{{}, {}, true};
        size_t end = std::min(ranges.size(), i + leafSize);
        for (size_t k = i; k < end; ++k) {
            leaf.bodies.push_back("-m owner --uid-owner " + rangeText(ranges[k].first, ranges[k].last) + " -j " +
                                  zuv::DATA_VERDICT);
        }
        level.push_back({ranges[i].first, ranges[end - 1].last, built.size()});
        built.push_back(std::move(leaf));
    }
    while (level.size() > 1) {
        std::vector<Node> up;
        for (size_t i = 0; i < level.size(); i += fanOut) {
            Built inner{{}, {}, false};
            size_t end = std::min(level.size(), i + fanOut);
            for (size_t k = i; k < end; ++k) {
                inner.children.push_back(level[k].chain);
                inner.bodies.push_back("-m owner --uid-owner " + rangeText(level[k].first, level[k].last));
            }
            up.push_back({level[i].first, level[end - 1].last, built.size()});
            built.push_back(std::move(inner));
        }
        level = std::move(up);
    }
    // Breadth-first names from the root.
    std::vector<size_t> order = {level[0].chain};
    for (size_t i = 0; i < order.size(); ++i) {
        for (size_t child : built[order[i]].children) {
            order.push_back(child);
        }
    }
    std::vector<std::string> names(built.size());
    for (size_t i = 0; i < order.size(); ++i) {
        names[order[i]] = top + "-" + std::to_string(i + 1);
    }
    std::vector<Chain> chains;
    Chain head{top, {}};
    for (const char* pattern : zuv::DATA_INTERFACE_PATTERNS) {
        head.rules.push_back("-A " + top + " -o " + pattern + " -m owner --uid-owner " +
                             rangeText(level[0].first, level[0].last) + " -g " + names[level[0].chain]);
    }
    chains.push_back(std::move(head));
    for (size_t index : order) {
        const Built& b = built[index];
        Chain chain{names[index], {}};
        for (size_t k = 0; k < b.bodies.size(); ++k) {
            chain.rules.push_back("-A " + chain.name + " " + b.bodies[k] +
                                  (b.leaf ? "" : " -g " + names[b.children[k]]));
        }
        chains.push_back(std::move(chain));
    }
    return chains;
}

std::string wholeTableText(const std::vector<Chain>& chains) {
    std::string text = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n";
    for (const Chain& chain : chains) {
        text += ":" + chain.name + " - [0:0]\n";
    }
    if (!chains.empty()) {
        text += "-A OUTPUT -j " + chains.front().name + "\n";
    }
    for (const Chain& chain : chains) {
        for (const std::string& rule : chain.rules) {
            text += rule + "\n";
        }
    }
    return text + "COMMIT\n";
}

size_t ruleCount(const std::vector<Chain>& chains) {
    size_t count = 0;
    for (const Chain& chain : chains) {
        count += chain.rules.size();
    }
    return count;
}

}  // namespace bench
