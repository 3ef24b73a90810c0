#include "replace/layout.h"

#include "firewall/interface_table.h"
#include "firewall/rule_grammar.h"
#include "firewall/vocabulary.h"

#include <algorithm>

namespace zuv {

namespace {

UidRange spanOf(const UidRange* begin, const UidRange* end) { return {begin->first, (end - 1)->last}; }

class TreeBuilder {
public:
    TreeBuilder(BlacklistKind kind, const LayoutShape& shape, Layout* layout)
        : top_(chainOf(kind)), verdict_(kind == BlacklistKind::Data ? DATA_VERDICT : MMS_VERDICT),
          fanOut_(std::max<size_t>(shape.fanOut, 2)), leafSize_(std::max<size_t>(shape.leafSize, 1)),
          layout_(layout) {}

    // Lays out the node holding [begin, end) and everything below it,
    // numbering chains in pre-order; returns the node's chain name.
    std::string build(const UidRange* begin, const UidRange* end) {
        const size_t index = layout_->chains.size();
        std::string name = subChainName(top_, index);
        layout_->chains.push_back({name, {}});
        std::vector<std::string> rules;
        const size_t count = static_cast<size_t>(end - begin);
        if (count <= leafSize_) {
            for (const UidRange* range = begin; range != end; ++range) {
                rules.push_back(ownerVerdictLine(name, rangeText(*range), verdict_));
            }
        } else {
            // Children share the node's leaves near-equally, and every leaf
            // but the very last is full: fewer chains, and no level of thin
            // leaves that would add owner matches without splitting anything.
            const size_t leaves = (count + leafSize_ - 1) / leafSize_;
            const size_t children = std::min(fanOut_, leaves);
            const UidRange* childBegin = begin;
            for (size_t i = 0; i < children; ++i) {
                const size_t childLeaves = leaves / children + (i < leaves % children ? 1 : 0);
                const size_t left = static_cast<size_t>(end - childBegin);
                const UidRange* childEnd = childBegin + std::min(childLeaves * leafSize_, left);
                const std::string child = build(childBegin, childEnd);
                // The last child needs no match: a uid that reached this node
                // and is in no earlier child's span is in the last child or in
                // a gap, and leaves match exact ranges only.
                if (i + 1 < children) {
                    rules.push_back(ownerGotoLine(name, rangeText(spanOf(childBegin, childEnd)), child));
                } else {
                    rules.push_back(gotoLine(name, child));
                }
                childBegin = childEnd;
            }
        }
        // Children were pushed after this node; the vector may have moved.
        layout_->chains[index].rules = std::move(rules);
        return name;
    }

private:
    const std::string top_;
    const char* const verdict_;
    const size_t fanOut_;
    const size_t leafSize_;
    Layout* const layout_;
};

// The data layout's tests of the output interface, in front of the tree. On
// nft every interface test costs a packet 35-41 ns (6 ns on legacy), and the
// table has some 40 names in IPv4: tested one by one, they would cost a
// packet that leaves through Wi-Fi a third of its rate. So the first entry
// (the phone's most common mobile uplink, rmnet+ in the default table) is
// tested first, as it always was; the interfaces a phone sends much through
// that are not mobile leave at once; the rest are tested along the names'
// shared prefixes: a group of names that begin alike costs the packets of
// other interfaces one test.
class InterfaceDispatch {
public:
    InterfaceDispatch(const std::string& span, const std::string& root, Layout* layout)
        : span_(span), root_(root), layout_(layout) {}

    void layTop(const std::vector<std::string>& patterns) {
        patterns_ = patterns;
        std::vector<std::string> rules;
        const std::string top = layout_->chains[0].name;
        rules.push_back(interfaceEntryLine(top, span_, patterns.front(), root_));
        for (const char* other : NON_MOBILE_INTERFACES) {
            if (!named(other)) rules.push_back(interfaceReturnLine(top, other));
        }
        layChain(0, std::vector<std::string>(patterns.begin() + 1, patterns.end()), 0, 0, &rules);
        layout_->chains[0].rules = std::move(rules);
    }

private:
    // Fewer names gain nothing from a chain of their own: the names it
    // holds would pay one test more for what the others save.
    static constexpr size_t kLeastGroup = 3;
    // nft refuses a table whose chains nest more than 16 deep (jumps and
    // gotos alike, "Too many links"), and the tree below needs most of that
    // for long lists: the prefixes nest two chains deep at most.
    static constexpr size_t kMostLevels = 2;

    // Whether a pattern of the table may match the interface: then it never
    // leaves early.
    bool named(const std::string& interface) const {
        return std::any_of(patterns_.begin(), patterns_.end(),
                           [&interface](const std::string& pattern) { return patternsOverlap(pattern, interface); });
    }

    // Whether the chain laid for `group`, whose stems share `shared` bytes,
    // will hold a chain of its own that the interface's stem falls in.
    static bool fallsDeeper(const std::vector<std::string>& group, size_t shared, const std::string& stem,
                            size_t childLevel) {
        if (childLevel == kMostLevels || stem.size() <= shared) return false;
        const size_t alike = static_cast<size_t>(std::count_if(group.begin(), group.end(), [&](const std::string& p) {
            const std::string other = stemOf(p);
            return other.size() > shared && other[shared] == stem[shared];
        }));
        return alike >= kLeastGroup;
    }

    static std::string stemOf(const std::string& pattern) {
        return !pattern.empty() && pattern.back() == '+' ? pattern.substr(0, pattern.size() - 1) : pattern;
    }

    // Appends the tests of patterns, whose stems all begin with the same
    // `shared` bytes, to the rules of chain `index`, `level` chains below the
    // top one.
    void layChain(size_t index, const std::vector<std::string>& patterns, size_t shared, size_t level,
                  std::vector<std::string>* rules) {
        const std::string chain = layout_->chains[index].name;
        // Names that end where the prefix does, then groups by the next
        // byte, each where its first name stands.
        std::vector<std::vector<std::string>> groups;
        std::vector<char> keys;
        for (const std::string& pattern : patterns) {
            const std::string stem = stemOf(pattern);
            if (stem.size() == shared) {
                rules->push_back(interfaceEntryLine(chain, span_, pattern, root_));
                continue;
            }
            const size_t at = static_cast<size_t>(std::find(keys.begin(), keys.end(), stem[shared]) - keys.begin());
            if (at == keys.size()) {
                keys.push_back(stem[shared]);
                groups.emplace_back();
            }
            groups[at].push_back(pattern);
        }
        for (const std::vector<std::string>& group : groups) {
            if (group.size() < kLeastGroup || level == kMostLevels) {
                for (const std::string& pattern : group) rules->push_back(interfaceEntryLine(chain, span_, pattern, root_));
                continue;
            }
            std::string prefix = stemOf(group.front());
            for (const std::string& pattern : group) {
                const std::string stem = stemOf(pattern);
                size_t common = 0;
                while (common < prefix.size() && common < stem.size() && prefix[common] == stem[common]) ++common;
                prefix.resize(common);
            }
            const size_t child = layout_->chains.size();
            layout_->chains.push_back({subChainName(layout_->chains[0].name, child), {}});
            rules->push_back(interfaceGotoLine(chain, prefix + "+", layout_->chains[child].name));
            std::vector<std::string> childRules;
            for (const char* tunnel : NON_MOBILE_TUNNELS) {
                const std::string stem = stemOf(tunnel);
                if (stem.compare(0, prefix.size(), prefix) == 0 && !named(tunnel) &&
                    !fallsDeeper(group, prefix.size(), stem, level + 1)) {
                    childRules.push_back(interfaceReturnLine(layout_->chains[child].name, tunnel));
                }
            }
            layChain(child, group, prefix.size(), level + 1, &childRules);
            layout_->chains[child].rules = std::move(childRules);
        }
    }

    const std::string span_;
    const std::string root_;
    Layout* const layout_;
    std::vector<std::string> patterns_;
};

}  // namespace

std::string rangeText(const UidRange& range) {
    std::string text = std::to_string(range.first);
    if (range.last != range.first) text += "-" + std::to_string(range.last);
    return text;
}

const char* chainOf(BlacklistKind kind) { return kind == BlacklistKind::Data ? DATA_CHAIN : MMS_CHAIN; }

size_t Layout::ruleCount() const {
    size_t count = 0;
    for (const LaidChain& chain : chains) count += chain.rules.size();
    return count;
}

Layout layOut(BlacklistKind kind, const std::vector<std::string>& interfaces, const std::vector<UidRange>& ranges,
              const LayoutShape& shape) {
    Layout layout;
    const std::string top = chainOf(kind);
    layout.chains.push_back({top, {}});
    if (ranges.empty()) return layout;

    TreeBuilder builder(kind, shape, &layout);
    const UidRange* begin = ranges.data();
    const UidRange* end = begin + ranges.size();
    const std::string root = builder.build(begin, end);

    // Only the packets of the family's mobile paths meet an owner match: the
    // interface or address tests in front fail cheaply for all others.
    const std::string span = rangeText(spanOf(begin, end));
    if (kind == BlacklistKind::Data) {
        if (!interfaces.empty()) InterfaceDispatch(span, root, &layout).layTop(interfaces);
    } else {
        for (const char* address : MMS_ADDRESSES) layout.chains[0].rules.push_back(mmsEntryLine(span, address, root));
    }
    return layout;
}

LayoutShape shapeFor(size_t rangeCount) {
    const size_t leafSize = (rangeCount + MAX_LEAVES - 1) / MAX_LEAVES;
    return {DEFAULT_FAN_OUT, std::max(DEFAULT_LEAF_SIZE, leafSize)};
}

Layout layOut(BlacklistKind kind, const std::vector<std::string>& interfaces, const std::vector<UidRange>& ranges) {
    return layOut(kind, interfaces, ranges, shapeFor(ranges.size()));
}

}  // namespace zuv
