/*
 * Builds the rule lines expected in an iptables listing, and reads a listing back as a tree of uid
 * ranges while checking its shape. The builders return lines in the order the rules must stand, so
 * that they can be joined and compared as text. The reader first sorts the listing's lines by
 * chain, then checks the top chain, and from there walks the sub-chains depth first, narrowing the
 * uid span at each step. Leaves add their ranges to the result in ascending order. The first
 * mismatch is kept as the tree's error and stops the walk, so a caller must look at the error
 * before it relies on the ranges.
 */
#include "replace_listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

namespace zuv_test {

const Lines kPolicies = {"-P INPUT ACCEPT", "-P FORWARD ACCEPT", "-P OUTPUT ACCEPT"};
// In iptables a trailing + matches every interface whose name begins with what stands before it.
const Lines kDataPatterns = {"-o rmnet+", "-o pdp+",   "-o ppp+",   "-o uwbr+",
                             "-o wimax+", "-o vsnet+", "-o ccmni+", "-o usb+"};
// iptables lists a single host with its /32, so the text needs it to compare equal.
const Lines kMmsAddresses = {"-d 10.0.0.200/32", "-d 10.0.0.172/32"};

Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

namespace {

// Gives one rule per prefix, all with the same span and the same target. Chain "c", prefix "-o x+"
// and span "5-9" give "-A c -o x+ -m owner --uid-owner 5-9 -g c-1".
Lines top(const std::string& chain, const Lines& prefixes, const std::string& span) {
    Lines rules;
    for (const std::string& prefix : prefixes) {
        rules.push_back("-A " + chain + " " + prefix + " -m owner --uid-owner " + span + " -g " + chain + "-1");
    }
    return rules;
}

Lines leaf(const std::string& chain, const Lines& ranges, const std::string& target) {
    Lines rules;
    for (const std::string& range : ranges) rules.push_back("-A " + chain + " -m owner --uid-owner " + range + " -j " + target);
    return rules;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "A" or "A-B", plain decimal.
bool parseRange(const std::string& text, uint64_t* first, uint64_t* last) {
    // "10001-10005" gives 10001 and 10005; "10001" has no dash and gives 10001 twice.
    size_t dash = text.find('-');
    std::string a = text.substr(0, dash);
    std::string b = dash == std::string::npos ? a : text.substr(dash + 1);
    for (const std::string* part : {&a, &b}) {
        // Ten digits are enough for any 32-bit uid and cannot overflow uint64_t. The digit check
        // also turns away a second dash, as in "1-2-3".
        if (part->empty() || part->size() > 10 || part->find_first_not_of("0123456789") != std::string::npos) return false;
    }
    *first = std::strtoull(a.c_str(), nullptr, 10);
    *last = std::strtoull(b.c_str(), nullptr, 10);
    return *first <= *last;
}

// Good for one read: seen_, lastBlocked_ and tree_ gather state during the walk and are not reset.
class TreeReader {
public:
    TreeReader(const Lines& listing, const std::string& top, const std::string& leafTarget, size_t fanOut,
               size_t leafSize)
        : top_(top), leafTarget_(leafTarget), fanOut_(fanOut), leafSize_(leafSize) {
        for (const std::string& line : listing) {
            // The name keeps its place in subChains_ even when no rule follows, so an empty or
            // unreached sub-chain can still be reported.
            if (startsWith(line, "-N " + top_ + "-")) subChains_.insert(line.substr(3));
            if (!startsWith(line, "-A ")) continue;
            size_t space = line.find(' ', 3);
            // Rules are stored without "-A <chain> ", in listing order, which the walk depends on.
            rules_[line.substr(3, space - 3)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
        }
    }

    BlacklistTree read(const Lines& prefixes) {
        // The interfaces that leave data's top chain at once.
        Lines topRules;
        for (const std::string& rule : rules_[top_]) {
            if (rule != "-o wlan+ -j RETURN" && rule != "-o lo -j RETURN") topRules.push_back(rule);
        }
        std::string span;
        if (topRules.empty()) {
            // An empty blacklist is valid only when no sub-chain is left behind; the tree then
            // comes back without ranges or error.
            if (!subChains_.empty()) fail("no rule in " + top_ + " but " + std::to_string(subChains_.size()) + " sub-chains");
            return finish();
        }
        if (topRules.size() != prefixes.size()) fail(top_ + " holds " + std::to_string(topRules.size()) + " rules");
        for (size_t i = 0; i < topRules.size() && i < prefixes.size() && tree_.error.empty(); ++i) {
            const std::string head = prefixes[i] + " -m owner --uid-owner ";
            const std::string tail = " -g " + top_ + "-1";
            const std::string& rule = topRules[i];
            if (!startsWith(rule, head) || rule.size() < head.size() + tail.size() ||
                rule.compare(rule.size() - tail.size(), tail.size(), tail) != 0) {
                fail("top rule " + std::to_string(i + 1) + ": " + rule);
                break;
            }
            // What stands between head and tail is the span: from "-o x+ -m owner --uid-owner 5-9
            // -g c-1" it is "5-9".
            std::string mine = rule.substr(head.size(), rule.size() - head.size() - tail.size());
            if (i > 0 && mine != span) fail("top rules disagree on the span: " + span + " and " + mine);
            span = mine;
        }
        uint64_t first = 0, last = 0;
        if (tree_.error.empty() && !parseRange(span, &first, &last)) fail("top span " + span);
        if (tree_.error.empty()) node(top_ + "-1", first, last, 1);
        // node puts only declared chains into seen_, so equal sizes mean that every declared
        // sub-chain was reached.
        if (tree_.error.empty() && seen_.size() != subChains_.size()) {
            for (const std::string& chain : subChains_) {
                if (seen_.count(chain) == 0) {
                    fail("sub-chain " + chain + " is not reached");
                    break;
                }
            }
        }
        // The top span must be tight: leaves 10001-10003 and 10007 need 10001-10007, and
        // 10000-10007 fails. Both texts were parsed in node already, so the results of parseRange
        // are not checked again.
        if (tree_.error.empty() && !tree_.ranges.empty()) {
            uint64_t a = 0, b = 0, lo = 0, hi = 0;
            parseRange(tree_.ranges.front(), &lo, &b);
            parseRange(tree_.ranges.back(), &a, &hi);
            if (lo != first || hi != last) fail("top span " + span + " is not the span of the leaves");
        }
        return finish();
    }

private:
    void fail(const std::string& why) {
        // Keeps the first reason, since later ones may only follow from it.
        if (tree_.error.empty()) tree_.error = why;
    }

    BlacklistTree finish() {
        tree_.subChains = subChains_.size();
        return tree_;
    }

    // chain must block only uids within lo..hi.
    void node(const std::string& chain, uint64_t lo, uint64_t hi, size_t depth) {
        if (subChains_.count(chain) == 0) return fail(chain + " is reached but not declared");
        // Also ends the recursion when chains lead back to each other.
        if (!seen_.insert(chain).second) return fail(chain + " is reached twice");
        // The reference outlives the recursive calls, because adding keys to a std::map does not
        // move the values it has.
        const Lines& rules = rules_[chain];
        const std::string owner = "-m owner --uid-owner ";
        // The first rule decides the kind of the chain. A later rule of the other kind fails the
        // form check for its kind, so a chain cannot mix both.
        const bool isLeaf = !rules.empty() && rules.front().size() > leafTarget_.size() &&
                            rules.front().compare(rules.front().size() - leafTarget_.size(), leafTarget_.size(), leafTarget_) == 0;
        if (rules.empty() || rules.size() > (isLeaf ? leafSize_ : fanOut_)) {
            return fail(chain + " holds " + std::to_string(rules.size()) + " rules");
        }
        if (isLeaf) ++tree_.leaves;
        uint64_t next = lo;  // the lowest uid a later rule may name
        for (size_t i = 0; i < rules.size(); ++i) {
            const std::string& rule = rules[i];
            const std::string where = chain + " rule " + std::to_string(i + 1) + ": " + rule;
            if (isLeaf) {
                const std::string tail = " -j " + leafTarget_;
                uint64_t first = 0, last = 0;
                if (!startsWith(rule, owner) || rule.size() <= owner.size() + tail.size() ||
                    rule.compare(rule.size() - tail.size(), tail.size(), tail) != 0 ||
                    !parseRange(rule.substr(owner.size(), rule.size() - owner.size() - tail.size()), &first, &last)) {
                    return fail(where);
                }
                // Within a leaf next rises past each range, so rules out of order or overlapping
                // fail here as well as those outside the span.
                if (first < next || last > hi) {
                    return fail(where + " (outside " + std::to_string(next) + "-" + std::to_string(hi) + ")");
                }
                // Contiguous uids make one range.
                if (!tree_.ranges.empty() && first <= lastBlocked_ + 1) return fail(where + " (touches the range before)");
                // Only leaves count towards depth; the chain that the top rules go to has depth 1.
                tree_.depth = std::max(tree_.depth, depth);
                tree_.ranges.push_back(rule.substr(owner.size(), rule.size() - owner.size() - tail.size()));
                // Unlike next, this carries over from leaf to leaf: after 10003, a following leaf
                // that starts at 10004 fails, and one that starts at 10005 passes.
                lastBlocked_ = last;
                next = last + 1;
                continue;
            }
            // Bounds for a child without a match: in a node for 100-199 whose earlier child took
            // 100-139, the last child gets 140-199. A rule with a match overwrites both.
            uint64_t first = next, last = hi;
            std::string child;
            if (startsWith(rule, "-g ")) {
                // Whatever got this far and is not in an earlier child is in the last.
                if (i + 1 != rules.size()) return fail(where + " (only the last child goes without a match)");
                child = rule.substr(3);
            } else {
                size_t go = rule.find(" -g ");
                if (!startsWith(rule, owner) || go == std::string::npos ||
                    !parseRange(rule.substr(owner.size(), go - owner.size()), &first, &last)) {
                    return fail(where);
                }
                // Gaps between children are allowed, overlaps are not.
                if (first < next || last > hi) return fail(where + " (outside its parent)");
                child = rule.substr(go + 4);
            }
            node(child, first, last, depth + 1);
            if (!tree_.error.empty()) return;
            // A failed child has returned above, so next moves on only past a child that was read
            // whole.
            next = last + 1;
        }
    }

    std::string top_;
    std::string leafTarget_;
    size_t fanOut_;
    size_t leafSize_;
    std::map<std::string, Lines> rules_;
    std::set<std::string> subChains_;
    std::set<std::string> seen_;
    uint64_t lastBlocked_ = 0;
    BlacklistTree tree_;
};

}  // namespace

Lines dataPrefixes(const Family& family) {
    return std::string(family.name) == "IPv4" ? Lines{"-o rmnet+", "-o v4-rmnet+"} : Lines{"-o rmnet+"};
}

Lines dataTop(const std::string& span, const Family& family) {
    Lines rules = top("blacklist-data", dataPrefixes(family), span);
    // The two RETURN rules go right after the first prefix rule. For IPv4 the order is rmnet+,
    // wlan+, lo, v4-rmnet+; TreeReader leaves the RETURN rules out before it compares with the
    // prefixes.
    rules.insert(rules.begin() + 1, {"-A blacklist-data -o wlan+ -j RETURN", "-A blacklist-data -o lo -j RETURN"});
    return rules;
}
Lines mmsTop(const std::string& span) { return top("blacklist-mms", kMmsAddresses, span); }

Lines rejectLeaf(const std::string& chain, const Lines& ranges, const Family& family) {
    return leaf(chain, ranges, family.reject);
}
Lines dropLeaf(const std::string& chain, const Lines& ranges) { return leaf(chain, ranges, "DROP"); }

Lines innerNode(const std::string& chain, const std::vector<std::pair<std::string, std::string>>& children) {
    Lines rules;
    for (size_t i = 0; i < children.size(); ++i) {
        const bool last = i + 1 == children.size();
        // The last child is entered without a match, so the range given for it is not used:
        // {"1-4", "c-2"} and {"6-9", "c-3"} give "-m owner --uid-owner 1-4 -g c-2" and then "-g
        // c-3".
        rules.push_back("-A " + chain + (last ? "" : " -m owner --uid-owner " + children[i].first) + " -g " +
                        children[i].second);
    }
    return rules;
}

BlacklistTree readTree(const Lines& listing, const std::string& top, const Lines& prefixes,
                       const std::string& leafTarget, size_t fanOut, size_t leafSize) {
    // A new reader for each call, so no state passes from one listing to the next.
    return TreeReader(listing, top, leafTarget, fanOut, leafSize).read(prefixes);
}

}  // namespace zuv_test
