// The commit through the kernel, on tables made here: which restore lines it
// refuses (where the restore tool fails the table too), what it does with
// those it takes, and which kernel tables it refuses to take apart.
#include "replace/kernel_edit.h"
#include "replace/kernel_entry.h"
#include "replace/kernel_table.h"

#include <gtest/gtest.h>
#include <linux/netfilter.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using zuv::KernelChain;
using zuv::KernelTable;
using zuv::TableFamily;

// The filter table as a fresh namespace holds it, and a chain "a" that
// OUTPUT jumps to and one "b" with one rule.
KernelTable startingTable(TableFamily family) {
    // The built-in chains are set up by hand; "a", "b" and the two rules then come from
    // applyRestoreText, the function under test. A break in its basic handling of ":", "-A" or
    // "-j" therefore shows up in every test that starts from this table.
    KernelTable table;
    table.family = family;
    // One bit per hook number: LOCAL_IN is 1, FORWARD 2 and LOCAL_OUT 3, so the mask is 2 + 4 + 8
    // = 14. The bits of PRE_ROUTING (0) and POST_ROUTING (4) stay clear, as the filter table has
    // no chain there.
    table.validHooks = (1u << NF_INET_LOCAL_IN) | (1u << NF_INET_FORWARD) | (1u << NF_INET_LOCAL_OUT);
    const std::pair<const char*, int> builtins[] = {
        {"INPUT", NF_INET_LOCAL_IN}, {"FORWARD", NF_INET_FORWARD}, {"OUTPUT", NF_INET_LOCAL_OUT}};
    for (const auto& builtin : builtins) {
        KernelChain chain;
        chain.name = builtin.first;
        chain.hook = builtin.second;
        // x_tables keeps a final verdict as a negative number, minus the verdict minus one,
        // because zero and above mean a jump to that byte offset. NF_ACCEPT is 1, so an ACCEPT
        // policy is stored as -2.
        chain.policy.bytes = zuv::standardEntry(family, -NF_ACCEPT - 1);
        table.chains.push_back(chain);
    }
    std::string fault;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns a table. After a failure here the caller still gets the table and
    // goes on.
    EXPECT_TRUE(zuv::applyRestoreText("*filter\n:a - [0:0]\n:b - [0:0]\n-A OUTPUT -j a\n-A b -j DROP\nCOMMIT\n",
                                      &table, &fault))
        << fault;
    return table;
}

// Each chain's name and its count of rules.
std::vector<std::pair<std::string, size_t>> shape(const KernelTable& table) {
    // Kept in the table's own order and not sorted, so a comparison with an expected list checks
    // where each chain stands as well as its size.
    std::vector<std::pair<std::string, size_t>> out;
    for (const KernelChain& chain : table.chains) out.emplace_back(chain.name, chain.rules.size());
    return out;
}

struct Refused {
    const char* text;
    const char* fault;
};

TEST(KernelEdit, RefusesWhatTheRestoreToolWouldFail) {
    // Several cases sit just past a limit. OUTPUT starts with one rule, so an insert at 1 or 2
    // would fit, while 3 leaves a gap and 0 is no position. "a" is empty but OUTPUT jumps to it,
    // and "b" is named by no rule but holds one, so each fails -X for a different half of the
    // condition. The interface name has 16 bytes, where the kernel's field holds 15 and a
    // terminating zero.
    const Refused cases[] = {
        {"*filter\n-A none -j DROP\nCOMMIT\n", "line 2 \"-A none -j DROP\": no chain none"},
        {"*filter\n-A a -p tcp -j DROP\nCOMMIT\n", "line 2 \"-A a -p tcp -j DROP\": the word -p"},
        {"*filter\n-A a -j none\nCOMMIT\n", "line 2 \"-A a -j none\": target none, no chain of the table"},
        {"*filter\n-A a -g DROP\nCOMMIT\n", "line 2 \"-A a -g DROP\": target DROP, no chain of the table"},
        {"*filter\n-A a -j OUTPUT\nCOMMIT\n", "line 2 \"-A a -j OUTPUT\": target OUTPUT, no chain of the table"},
        {"*filter\n-A a -o rmnet+\nCOMMIT\n", "line 2 \"-A a -o rmnet+\": a rule without a target"},
        {"*filter\n-A a -m owner --uid-owner 5-3 -j DROP\nCOMMIT\n",
         "line 2 \"-A a -m owner --uid-owner 5-3 -j DROP\": an owner match other than one --uid-owner"},
        {"*filter\n-A a -m owner --gid-owner 5 -j DROP\nCOMMIT\n",
         "line 2 \"-A a -m owner --gid-owner 5 -j DROP\": an owner match other than one --uid-owner"},
        {"*filter\n-A a -o interface-of-16b -j DROP\nCOMMIT\n",
         "line 2 \"-A a -o interface-of-16b -j DROP\": the word -o interface-of-16b"},
        {"*filter\n-A a -d 10.0.0.300/32 -j DROP\nCOMMIT\n",
         "line 2 \"-A a -d 10.0.0.300/32 -j DROP\": the word -d 10.0.0.300/32"},
        {"*filter\n-A a -j REJECT --reject-with tcp-reset\nCOMMIT\n",
         "line 2 \"-A a -j REJECT --reject-with tcp-reset\": reject type tcp-reset"},
        {"*filter\n-A a -j DROP --reject-with icmp-port-unreachable\nCOMMIT\n",
         "line 2 \"-A a -j DROP --reject-with icmp-port-unreachable\": the word --reject-with"},
        {"*filter\n-A a ! -j DROP\nCOMMIT\n", "line 2 \"-A a ! -j DROP\": the word -j"},
        {"*filter\n-A a -j DROP !\nCOMMIT\n", "line 2 \"-A a -j DROP !\": a \"!\" before nothing"},
        {"*filter\n-C OUTPUT -j b\nCOMMIT\n", "line 2 \"-C OUTPUT -j b\": no such rule in OUTPUT"},
        {"*filter\n-D b -j ACCEPT\nCOMMIT\n", "line 2 \"-D b -j ACCEPT\": no such rule in b"},
        {"*filter\n-I OUTPUT 3 -j b\nCOMMIT\n", "line 2 \"-I OUTPUT 3 -j b\": rule position 3"},
        {"*filter\n-I OUTPUT 0 -j b\nCOMMIT\n", "line 2 \"-I OUTPUT 0 -j b\": rule position 0"},
        {"*filter\n-X a\nCOMMIT\n", "line 2 \"-X a\": chain a is not empty or is referred to"},
        {"*filter\n-X b\nCOMMIT\n", "line 2 \"-X b\": chain b is not empty or is referred to"},
        {"*filter\n-X OUTPUT\nCOMMIT\n", "line 2 \"-X OUTPUT\": only a chain of the user's is deleted, alone"},
        {"*filter\n:OUTPUT - [0:0]\nCOMMIT\n",
         "line 2 \":OUTPUT - [0:0]\": a policy of its own for built-in chain OUTPUT"},
        {"*filter\n:c ACCEPT [0:0]\nCOMMIT\n",
         "line 2 \":c ACCEPT [0:0]\": a chain line other than \":CHAIN - [0:0]\""},
        {"*filter\n:chain-name-of-twenty-nine-byt - [0:0]\nCOMMIT\n",
         "line 2 \":chain-name-of-twenty-nine-byt - [0:0]\": chain name of 29 bytes"},
        {"*filter\n-R OUTPUT 1 -j b\nCOMMIT\n", "line 2 \"-R OUTPUT 1 -j b\": the command -R"},
        {"*nat\nCOMMIT\n", "line 1 \"*nat\": a text that does not begin with *filter"},
        {"*filter\nCOMMIT\n-A b -j DROP\n", "line 3 \"-A b -j DROP\": a line after COMMIT"},
        {"*filter\n-A b -j DROP\n", "no COMMIT"},
    };
    for (const Refused& c : cases) {
        // A new table for each text, so that no case depends on what a refused text before it did
        // to the table.
        KernelTable table = startingTable(TableFamily::Ipv4);
        std::string fault;
        EXPECT_FALSE(zuv::applyRestoreText(c.text, &table, &fault)) << c.text;
        // Compared whole, so the wording is fixed too: a reworded message in the editor needs its
        // case here changed with it.
        EXPECT_EQ(fault, c.fault) << c.text;
    }
}

TEST(KernelEdit, IPv6TakesItsOwnAddressesAndRejectTypes) {
    // Both are well formed for IPv4, and AppliesTheLinesAsTheRestoreToolDoes has that same address
    // and reject type accepted there. Only the table's family can make them fail.
    const Refused cases[] = {
        {"*filter\n-A a -d 10.0.0.200/32 -j DROP\nCOMMIT\n",
         "line 2 \"-A a -d 10.0.0.200/32 -j DROP\": the word -d 10.0.0.200/32"},
        {"*filter\n-A a -j REJECT --reject-with icmp-port-unreachable\nCOMMIT\n",
         "line 2 \"-A a -j REJECT --reject-with icmp-port-unreachable\": reject type icmp-port-unreachable"},
    };
    for (const Refused& c : cases) {
        KernelTable table = startingTable(TableFamily::Ipv6);
        std::string fault;
        EXPECT_FALSE(zuv::applyRestoreText(c.text, &table, &fault)) << c.text;
        EXPECT_EQ(fault, c.fault) << c.text;
    }
    // The counterpart in IPv6's own terms: a full /128 address, a shorter /32 prefix and the icmp6
    // reject type are all taken.
    KernelTable table = startingTable(TableFamily::Ipv6);
    std::string fault;
    EXPECT_TRUE(zuv::applyRestoreText("*filter\n-A b -d 2001:db8::1/128 -j REJECT --reject-with "
                                      "icmp6-port-unreachable\n-A b -d 2001:db8::/32 -j DROP\nCOMMIT\n",
                                      &table, &fault))
        << fault;
}

// In noflush mode a chain line empties a chain and keeps the jumps into it;
// -D takes the first rule that is the same, -C none; -X takes an empty
// chain no rule names.
TEST(KernelEdit, AppliesTheLinesAsTheRestoreToolDoes) {
    KernelTable table = startingTable(TableFamily::Ipv4);
    std::string fault;
    // OUTPUT goes from [a] to [c, a] by the insert without a position, then to [c, a, a], as
    // position 3 is now one past the end, and back to [c, a] by -D. Chain c gets three rules; its
    // first two are the same rule, since icmp-port-unreachable is what a bare REJECT means in
    // IPv4, so the -D that spells it out finds a match and leaves one of them. The ":b" line at
    // the top is what lets -X b pass at the end.
    ASSERT_TRUE(zuv::applyRestoreText("*filter\n"
                                      ":b - [0:0]\n"
                                      ":c - [0:0]\n"
                                      "-A c -o rmnet+ -m owner --uid-owner 10001-10003 -j REJECT\n"
                                      "-A c -o rmnet+ -m owner --uid-owner 10001-10003 -j REJECT --reject-with "
                                      "icmp-port-unreachable\n"
                                      "-A c -d 10.0.0.200/32 -m owner --uid-owner 10004 -g a\n"
                                      "-I OUTPUT -j c\n"
                                      "-I OUTPUT 3 -j a\n"
                                      "-D c -o rmnet+ -m owner --uid-owner 10001-10003 -j REJECT --reject-with "
                                      "icmp-port-unreachable\n"
                                      "-C c -d 10.0.0.200/32 -m owner --uid-owner 10004 -g a\n"
                                      "-D OUTPUT -j a\n"
                                      "-X b\n"
                                      "COMMIT\n",
                                      &table, &fault))
        << fault;
    // "a" keeps its place, "c" comes after it as a new chain, and "b" is gone.
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"INPUT", 0}, {"FORWARD", 0}, {"OUTPUT", 2}, {"a", 0}, {"c", 2}};
    EXPECT_EQ(shape(table), expected);
    EXPECT_EQ(table.find("OUTPUT")->rules[0].jumpTo, "c");
    EXPECT_EQ(table.find("OUTPUT")->rules[1].jumpTo, "a");
    // The rule was written with -g: a goto records its chain in jumpTo just as a jump does.
    EXPECT_EQ(table.find("c")->rules[1].jumpTo, "a");
}

// Laid out and taken apart again, a table is the same: its chains (the
// built-in ones first, the others by name), their rules, the jumps.
TEST(KernelTable, ComesBackWhole) {
    // "z" is declared before "m", so the table's own order differs from the order by name expected
    // after the round trip.
    KernelTable table = startingTable(TableFamily::Ipv6);
    std::string fault;
    ASSERT_TRUE(zuv::applyRestoreText("*filter\n:z - [0:0]\n:m - [0:0]\n-A z -g m\n-A m -o lo -j RETURN\n"
                                      "-A OUTPUT -j z\nCOMMIT\n",
                                      &table, &fault));
    zuv::CompiledTable compiled;
    ASSERT_TRUE(zuv::compileKernelTable(table, &compiled, &fault)) << fault;
    // 3 policies, 2 rules in OUTPUT, 4 heads, 3 rules and 4 returns in the
    // user's chains, and the end.
    EXPECT_EQ(compiled.replacement.entryCount, 17u);
    // No entry has an index from an earlier read, because this table was built from text; a parsed
    // rule does get one, as readIndex shows further down.
    EXPECT_EQ(compiled.readIndexOf, std::vector<long>(17, -1));
    // The compiled replacement is handed back as if the kernel had reported it, so the parse runs
    // on the bytes that the layout produced.
    zuv::KernelTableImage image;
    image.validHooks = compiled.replacement.validHooks;
    for (size_t hook = 0; hook < zuv::TABLE_HOOKS; ++hook) {
        image.hookEntry[hook] = compiled.replacement.hookEntry[hook];
        image.underflow[hook] = compiled.replacement.underflow[hook];
    }
    image.entryCount = compiled.replacement.entryCount;
    image.entries = compiled.replacement.entries;
    KernelTable back;
    ASSERT_TRUE(zuv::parseKernelTable(image, TableFamily::Ipv6, &back, &fault)) << fault;
    // The user's chains come back as a, b, m, z, though they were added as a, b, z, m.
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"INPUT", 0}, {"FORWARD", 0}, {"OUTPUT", 2}, {"a", 0}, {"b", 1}, {"m", 1}, {"z", 1}};
    EXPECT_EQ(shape(back), expected);
    EXPECT_EQ(back.find("OUTPUT")->rules[0].jumpTo, "a");
    EXPECT_EQ(back.find("OUTPUT")->rules[1].jumpTo, "z");
    EXPECT_EQ(back.find("z")->rules[0].jumpTo, "m");
    // Three policies and OUTPUT's two rules, then "a" (head, return) and
    // b's head before it.
    EXPECT_EQ(back.find("b")->rules[0].readIndex, 8);

    // Cut short, miscounted, or a jump into the middle of a chain: refused.
    zuv::KernelTableImage cut = image;
    // entryCount still says 17, but the last entry has lost its final 8 bytes. Each of the three
    // spoilt images starts from its own copy, so each carries one defect.
    cut.entries.resize(cut.entries.size() - 8);
    EXPECT_FALSE(zuv::parseKernelTable(cut, TableFamily::Ipv6, &back, &fault));
    zuv::KernelTableImage miscounted = image;
    // The bytes are whole and still hold 17 entries; only the count disagrees.
    miscounted.entryCount = 16;
    EXPECT_FALSE(zuv::parseKernelTable(miscounted, TableFamily::Ipv6, &back, &fault));
    EXPECT_EQ(fault, "entries 17 where the table counts 16");
    zuv::KernelTableImage astray = image;
    // OUTPUT's first rule jumps to its second.
    const size_t first = astray.hookEntry[NF_INET_LOCAL_OUT];
    // The size of a rule without matches, where the target follows the header directly. OUTPUT's
    // first rule is a bare "-j a", so its second begins at first + size.
    const size_t size = zuv::entryHeaderSize(TableFamily::Ipv6) + zuv::standardTargetSize();
    // The verdict lies inside the target, hence the header size plus verdictOffset(). Being
    // positive, the stored value is read as an offset from the start of the entries, and this one
    // falls 4 bytes past the start of OUTPUT's second rule.
    zuv::storeU32(astray.entries.data() + first + zuv::entryHeaderSize(TableFamily::Ipv6) + zuv::verdictOffset(),
                  static_cast<uint32_t>(first + size + 4));
    EXPECT_FALSE(zuv::parseKernelTable(astray, TableFamily::Ipv6, &back, &fault));
    EXPECT_EQ(fault, "a rule of OUTPUT jumps to offset " + std::to_string(first + size + 4) +
                         ", where no chain begins");
}

}  // namespace
