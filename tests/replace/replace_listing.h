// Pieces of the `-S` listings the replace path should leave, written the way
// the tool prints them, and a reader that checks a listing holds a
// blacklist's chain tree and tells which uid ranges it blocks.
#ifndef ZUV_TESTS_REPLACE_LISTING_H
#define ZUV_TESTS_REPLACE_LISTING_H

#include "families.h"
#include "replace_texts.h"

#include <cstddef>
#include <initializer_list>
#include <string>

namespace zuv_test {

extern const Lines kPolicies;
// What precedes the owner match in each rule of the top chains.
extern const Lines kDataPatterns;   // "-o rmnet+", ...: enableData's eight
extern const Lines kMmsAddresses;   // "-d 10.0.0.200/32", "-d 10.0.0.172/32"

Lines concat(std::initializer_list<Lines> parts);

// The tests of the replace path on the real tools set the table of one
// interface, kOneInterface (replace_texts.h; ReplaceFixture and
// replace_caller do): what precedes the owner match in the data top chain's
// rules into the tree, "-o rmnet+", and in IPv4 "-o v4-rmnet+" too.
Lines dataPrefixes(const Family& family);

// The top chain's rules: for each pattern or address, uids in span go to
// the first sub-chain; data's let wlan+ and lo leave after the first.
Lines dataTop(const std::string& span, const Family& family);
Lines mmsTop(const std::string& span);

// A leaf: one rule per range.
Lines rejectLeaf(const std::string& chain, const Lines& ranges, const Family& family);
Lines dropLeaf(const std::string& chain, const Lines& ranges);

// An inner node: "-m owner --uid-owner SPAN -g CHILD" per child but the
// last, which gets a bare "-g CHILD". children: {span, child} pairs.
Lines innerNode(const std::string& chain, const std::vector<std::pair<std::string, std::string>>& children);

struct BlacklistTree {
    std::string error;  // empty when the listing holds the tree whole
    Lines ranges;       // the leaves' ranges in order, as listed ("10001-10003", "10005")
    size_t subChains = 0;
    size_t leaves = 0;
    size_t depth = 0;   // levels of sub-chains below the top chain, at the deepest leaf
};

// Reads the top chain and its sub-chains "<top>-<n>" out of a listing. The
// top chain must hold one rule per prefix (data's RETURN rules aside), all for one span, going to
// "<top>-1" (or none at all for an empty list); every sub-chain must be
// reached exactly once; inner nodes hold at most fanOut children, leaves at
// most leafSize ranges; ranges ascend and never touch. leafTarget: "DROP" or
// the family's reject.
BlacklistTree readTree(const Lines& listing, const std::string& top, const Lines& prefixes,
                       const std::string& leafTarget, size_t fanOut, size_t leafSize);

}  // namespace zuv_test

#endif
