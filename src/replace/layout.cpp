#include "replace/layout.h"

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

Layout layOut(BlacklistKind kind, const std::vector<UidRange>& ranges, const LayoutShape& shape) {
    Layout layout;
    const std::string top = chainOf(kind);
    layout.chains.push_back({top, {}});
    if (ranges.empty()) return layout;

    TreeBuilder builder(kind, shape, &layout);
    const UidRange* begin = ranges.data();
    const UidRange* end = begin + ranges.size();
    const std::string root = builder.build(begin, end);

    // Only the packets of the family's mobile paths meet an owner match: the
    // interface or address test in front fails cheaply for all others.
    const std::string span = rangeText(spanOf(begin, end));
    std::vector<std::string>& rules = layout.chains[0].rules;
    if (kind == BlacklistKind::Data) {
        for (const char* pattern : DATA_INTERFACE_PATTERNS) rules.push_back(dataEntryLine(span, pattern, root));
    } else {
        for (const char* address : MMS_ADDRESSES) rules.push_back(mmsEntryLine(span, address, root));
    }
    return layout;
}

LayoutShape shapeFor(size_t rangeCount) {
    const size_t leafSize = (rangeCount + MAX_LEAVES - 1) / MAX_LEAVES;
    return {DEFAULT_FAN_OUT, std::max(DEFAULT_LEAF_SIZE, leafSize)};
}

Layout layOut(BlacklistKind kind, const std::vector<UidRange>& ranges) {
    return layOut(kind, ranges, shapeFor(ranges.size()));
}

}  // namespace zuv
