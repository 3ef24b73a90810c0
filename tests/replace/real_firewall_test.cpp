// replaceDataBlacklist and replaceMmsBlacklist against the real tools, legacy
// and nft, each case in a fresh network namespace: after every call the
// filter table of each family, as `-S` lists it, is exactly the tree the
// list asks for, or exactly what it was when the call failed.
#include "families.h"
#include "hostile_uids.h"
#include "log_capture.h"
#include "netns.h"
#include "replace_listing.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

ino_t netnsInode() {
    struct stat st {};
    return stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

// The namespace the process started in, where no firewall tool may ever run.
const ino_t kStartingNetns = netnsInode();

const Lines kDataChains = {"-N blacklist-data", "-N blacklist-data-1"};

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
const Lines kDataJump = {"-A OUTPUT -j blacklist-data"};

class ReplaceFixture {
protected:
    void enter(const Backend& backend) {
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
        ASSERT_NE(netnsInode(), kStartingNetns) << "still in the namespace the tests started in";
        v4_ = ipv4Of(backend);
        v6_ = ipv6Of(backend);
        ASSERT_EQ(access(v6_.tool.c_str(), X_OK), 0) << v6_.tool << " missing";
        tools_.tools(backend);
        tools_.dataInterfaces(kOneInterface);
    }

    void leave() { inside_.reset(); }

    // Calls with a copy of the list and checks the call left it as it was.
    static int replaceData(const std::string& list) { return unchanged(list, replaceDataBlacklist); }
    static int replaceMms(const std::string& list) { return unchanged(list, replaceMmsBlacklist); }

    static int unchanged(const std::string& list, int (*replace)(const char*)) {
        std::string buffer = list;
        int result = replace(buffer.c_str());
        EXPECT_EQ(buffer, list) << "the caller's buffer changed";
        EXPECT_EQ(std::string(buffer.c_str(), list.size()), list);
        return result;
    }

    Lines v4() { return listingOf(v4_); }
    Lines v6() { return listingOf(v6_); }
    // The listing as the tool prints it, byte for byte.
    std::string raw(const Family& family) { return runProgram({family.tool, "-w", "-S"}).output; }

    LogCapture log_;
    PrivateToolLock lock_;
    std::unique_ptr<FreshNamespace> inside_;
    LibrarySettings tools_;
    Family v4_;
    Family v6_;
};

class ReplaceReal : public ReplaceFixture, public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(GetParam());
    }
    void TearDown() override { leave(); }

    // The listing of a firewall holding only a data blacklist that fits one leaf.
    Lines oneLeafData(const Family& family, const std::string& span, const Lines& ranges) {
        return concat({kPolicies, kDataChains, kDataJump, dataTop(span, family), rejectLeaf("blacklist-data-1", ranges, family)});
    }
};

std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

TEST_P(ReplaceReal, FreshFirewallGetsOneLeafInBothFamilies) {
    // Out of order, repeated, empty fields: one sorted, merged set.
    ASSERT_EQ(replaceData("10005|10001||10003|10002|10001|"), 1);
    for (const Family& family : {v4_, v6_}) {
        EXPECT_EQ(listingOf(family), oneLeafData(family, "10001-10005", {"10001-10003", "10005"})) << family.name;
    }
}

TEST_P(ReplaceReal, MmsIsIpv4OnlyAndItsFirstJumpGoesAboveTheOthers) {
    ASSERT_EQ(replaceData("10001"), 1);
    ASSERT_EQ(replaceMms("10002|10003|10007"), 1);
    EXPECT_EQ(v4(), concat({kPolicies, kDataChains, {"-N blacklist-mms", "-N blacklist-mms-1"},
                            {"-A OUTPUT -j blacklist-mms", "-A OUTPUT -j blacklist-data"}, dataTop("10001", v4_),
                            rejectLeaf("blacklist-data-1", {"10001"}, v4_), mmsTop("10002-10007"),
                            dropLeaf("blacklist-mms-1", {"10002-10003", "10007"})}));
    EXPECT_EQ(v6(), oneLeafData(v6_, "10001", {"10001"}));
}

// Five ranges need two leaves under an inner node; the next list needs one
// leaf, and the sub-chains it does not use are gone.
TEST_P(ReplaceReal, ReplacementRemovesStaleSubChains) {
    ASSERT_EQ(replaceData("10001|10003|10005|10007|10009|10010"), 1);
    for (const Family& family : {v4_, v6_}) {
        EXPECT_EQ(listingOf(family),
                  concat({kPolicies, {"-N blacklist-data", "-N blacklist-data-1", "-N blacklist-data-2", "-N blacklist-data-3"},
                          kDataJump, dataTop("10001-10010", family),
                          innerNode("blacklist-data-1", {{"10001-10007", "blacklist-data-2"}, {"", "blacklist-data-3"}}),
                          rejectLeaf("blacklist-data-2", {"10001", "10003", "10005", "10007"}, family),
                          rejectLeaf("blacklist-data-3", {"10009-10010"}, family)}))
            << family.name;
    }

    ASSERT_EQ(replaceData("20001|20002"), 1);
    for (const Family& family : {v4_, v6_}) {
        EXPECT_EQ(listingOf(family), oneLeafData(family, "20001-20002", {"20001-20002"})) << family.name;
    }
}

struct EmptyCase {
    const char* name;
    std::string earlier;  // "" for a fresh firewall
    std::string list;
};
void PrintTo(const EmptyCase& c, std::ostream* out) { *out << c.name; }

class ReplaceEmpty : public ReplaceFixture, public ::testing::TestWithParam<std::tuple<Backend, EmptyCase>> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(std::get<0>(GetParam()));
    }
    void TearDown() override { leave(); }
};

TEST_P(ReplaceEmpty, LeavesTheHookedTopChainAlone) {
    const EmptyCase& c = std::get<1>(GetParam());
    if (!c.earlier.empty()) {
        ASSERT_EQ(replaceData(c.earlier), 1);
        ASSERT_EQ(replaceMms(c.earlier), 1);
    }
    ASSERT_EQ(replaceData(c.list), 1);
    ASSERT_EQ(replaceMms(c.list), 1);
    EXPECT_EQ(v4(), concat({kPolicies, {"-N blacklist-data", "-N blacklist-mms"},
                            {"-A OUTPUT -j blacklist-mms", "-A OUTPUT -j blacklist-data"}}));
    EXPECT_EQ(v6(), concat({kPolicies, {"-N blacklist-data"}, kDataJump}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceEmpty,
                         ::testing::Combine(::testing::ValuesIn(realBackends()),
                                            ::testing::Values(EmptyCase{"freshEmpty", "", ""},
                                                              EmptyCase{"freshSeparators", "", "|||"},
                                                              EmptyCase{"afterOneLeaf", "10001", ""},
                                                              EmptyCase{"afterTwoLevels", "1|3|5|7|9", "|"})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// What enableData leaves in IPv4: one rule per pattern for each uid.
Lines oldPathDataRules(const std::string& uid) {
    Lines rules;
    for (const std::string& pattern : kDataPatterns) {
        rules.push_back("-A blacklist-data " + pattern + " -m owner --uid-owner " + uid +
                        " -j REJECT --reject-with icmp-port-unreachable");
    }
    return rules;
}

TEST_P(ReplaceReal, ReplacesWhatTheOldPathLaid) {
    ASSERT_NE(initZuvDataCtl(), nullptr);
    char data[] = "10001|10002";
    char mms[] = "10001";
    ASSERT_EQ(enableData(data), 1);
    ASSERT_EQ(enableMms(mms), 1);

    ASSERT_EQ(replaceData("10003"), 1);
    ASSERT_EQ(replaceMms("10004|10005"), 1);
    EXPECT_EQ(v4(), concat({kPolicies, kDataChains, {"-N blacklist-mms", "-N blacklist-mms-1"},
                            {"-A OUTPUT -j blacklist-mms", "-A OUTPUT -j blacklist-data"}, dataTop("10003", v4_),
                            rejectLeaf("blacklist-data-1", {"10003"}, v4_), mmsTop("10004-10005"),
                            dropLeaf("blacklist-mms-1", {"10004-10005"})}));
    EXPECT_EQ(v6(), oneLeafData(v6_, "10003", {"10003"}));
}

// The old path empties only the top chain: the sub-chains stay, unreferenced,
// until the next replacement removes the ones it does not use.
TEST_P(ReplaceReal, OldPathAfterReplaceLeavesSubChainsUntilTheNextReplace) {
    ASSERT_EQ(replaceData("10001|10003|10005|10007|10009"), 1);
    const Lines subChains = {"-N blacklist-data-1", "-N blacklist-data-2", "-N blacklist-data-3"};
    const Lines inner = innerNode("blacklist-data-1", {{"10001-10007", "blacklist-data-2"}, {"", "blacklist-data-3"}});
    Lines v6Before = v6();

    ASSERT_NE(initZuvDataCtl(), nullptr);
    char data[] = "10004";
    ASSERT_EQ(enableData(data), 1);
    EXPECT_EQ(v4(), concat({kPolicies, {"-N blacklist-data"}, subChains, kDataJump, oldPathDataRules("10004"), inner,
                            rejectLeaf("blacklist-data-2", {"10001", "10003", "10005", "10007"}, v4_),
                            rejectLeaf("blacklist-data-3", {"10009"}, v4_)}));
    EXPECT_EQ(v6(), v6Before);

    ASSERT_EQ(replaceData("10006"), 1);
    for (const Family& family : {v4_, v6_}) {
        EXPECT_EQ(listingOf(family), oneLeafData(family, "10006", {"10006"})) << family.name;
    }
}

// Of two jumps, the first is the one in force: the second only meets what the
// foreign ACCEPT between them let pass, already judged by the chain. Keeping
// the second would let a listed uid's packets to 192.0.2.1 out.
TEST_P(ReplaceReal, DoubledJumpKeepsTheFirst) {
    for (const auto& [family, address] : {std::pair{v4_, "192.0.2.1/32"}, std::pair{v6_, "2001:db8::1/128"}}) {
        ASSERT_TRUE(runTool(family.tool, {"-N", "blacklist-data"}));
        ASSERT_TRUE(runTool(family.tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
        ASSERT_TRUE(runTool(family.tool, {"-A", "OUTPUT", "-d", address, "-j", "ACCEPT"}));
        ASSERT_TRUE(runTool(family.tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
        ASSERT_TRUE(runTool(family.tool, {"-A", "blacklist-data", "-j", "DROP"}));
    }
    ASSERT_EQ(replaceData("10001"), 1);
    EXPECT_EQ(v4(), concat({kPolicies, kDataChains, {"-A OUTPUT -j blacklist-data", "-A OUTPUT -d 192.0.2.1/32 -j ACCEPT"},
                            dataTop("10001", v4_), rejectLeaf("blacklist-data-1", {"10001"}, v4_)}));
    EXPECT_EQ(v6(), concat({kPolicies, kDataChains, {"-A OUTPUT -j blacklist-data", "-A OUTPUT -d 2001:db8::1/128 -j ACCEPT"},
                            dataTop("10001", v6_), rejectLeaf("blacklist-data-1", {"10001"}, v6_)}));
}

TEST_P(ReplaceReal, ForeignRulesAndChainsStayWhereTheyWere) {
    // IPv4: the jump between two foreign rules, the one above harmless (it
    // accepts only through Wi-Fi). IPv6: no chain yet, a foreign rule. The
    // commit lays the jump at the top in both; the foreign rules keep their
    // order and their words.
    ASSERT_TRUE(runTool(v4_.tool, {"-N", "blacklist-data"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "OUTPUT", "-d", "192.0.2.1/32", "-o", "wlan0", "-j", "ACCEPT"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "OUTPUT", "-d", "192.0.2.2/32", "-j", "DROP"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-N", "other"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "other", "-d", "198.51.100.1/32", "-j", "DROP"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "INPUT", "-s", "198.51.100.2/32", "-j", "DROP"}));
    ASSERT_TRUE(runTool(v6_.tool, {"-A", "OUTPUT", "-d", "2001:db8::2/128", "-j", "DROP"}));
    ASSERT_TRUE(runTool(v6_.tool, {"-N", "blacklist-data-other"}));

    ASSERT_EQ(replaceData("10001|10002"), 1);
    EXPECT_EQ(v4(), concat({kPolicies, kDataChains, {"-N other"},
                            {"-A INPUT -s 198.51.100.2/32 -j DROP", "-A OUTPUT -j blacklist-data",
                             "-A OUTPUT -d 192.0.2.1/32 -o wlan0 -j ACCEPT", "-A OUTPUT -d 192.0.2.2/32 -j DROP"},
                            dataTop("10001-10002", v4_), rejectLeaf("blacklist-data-1", {"10001-10002"}, v4_),
                            {"-A other -d 198.51.100.1/32 -j DROP"}}));
    EXPECT_EQ(v6(), concat({kPolicies, kDataChains, {"-N blacklist-data-other"},
                            {"-A OUTPUT -j blacklist-data", "-A OUTPUT -d 2001:db8::2/128 -j DROP"},
                            dataTop("10001-10002", v6_), rejectLeaf("blacklist-data-1", {"10001-10002"}, v6_)}));
}

TEST_P(ReplaceReal, NullListChangesNothing) {
    ASSERT_EQ(replaceData("10001"), 1);
    const std::string before4 = raw(v4_), before6 = raw(v6_);
    EXPECT_EQ(replaceDataBlacklist(nullptr), 0);
    EXPECT_EQ(replaceMmsBlacklist(nullptr), 0);
    EXPECT_EQ(raw(v4_), before4);
    EXPECT_EQ(raw(v6_), before6);
}

// ---- Lists refused whole ----

// Beyond the fields the tool would misread: fields plain enough to pass a
// looser check.
const std::vector<HostileUid>& refusedFields() {
    static const std::vector<HostileUid> cases = [] {
        std::vector<HostileUid> all = hostileUids();
        for (const HostileUid& extra : std::vector<HostileUid>{{"wholeRange", "0-4294967294", ""},
                                                               {"leadingZero", "010", ""},
                                                               {"noUid", "4294967295", ""},
                                                               {"minusOne", "-1", ""},
                                                               {"name", "root", ""},
                                                               {"restoreLine", "10001\n-A OUTPUT -j ACCEPT", ""}}) {
            all.push_back(extra);
        }
        return all;
    }();
    return cases;
}

class ReplaceRefused : public ReplaceFixture, public ::testing::TestWithParam<std::tuple<Backend, bool, HostileUid>> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(std::get<0>(GetParam()));
    }
    void TearDown() override { leave(); }
};

TEST_P(ReplaceRefused, NothingChangesInEitherFamily) {
    const bool mms = std::get<1>(GetParam());
    const std::string& field = std::get<2>(GetParam()).uid;
    ASSERT_EQ(replaceData("10007|10008"), 1);
    ASSERT_EQ(replaceMms("10009"), 1);
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "OUTPUT", "-d", "192.0.2.1/32", "-j", "ACCEPT"}));
    const std::string before4 = raw(v4_), before6 = raw(v6_);

    log_.clear();
    for (const std::string& list : {field, "10001|" + field + "|10002", "|" + field}) {
        EXPECT_EQ(mms ? replaceMms(list) : replaceData(list), 0) << list;
    }
    // One error line per call, naming the field (escaped for the log), and no other.
    const std::string caller = mms ? "replaceMmsBlacklist" : "replaceDataBlacklist";
    const std::vector<LogEntry> lines = log_.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const LogEntry& line : lines) {
        EXPECT_EQ(line, lines[0]);
        EXPECT_EQ(line.priority, 6);
        EXPECT_TRUE(startsWith(line.text, caller + ": refused uid \"") && endsWith(line.text, "\"; firewall unchanged"))
            << line.text;
    }
    EXPECT_EQ(raw(v4_), before4);
    EXPECT_EQ(raw(v6_), before6);
}

INSTANTIATE_TEST_SUITE_P(Fields, ReplaceRefused,
                         ::testing::Combine(::testing::ValuesIn(realBackends()), ::testing::Bool(),
                                            ::testing::ValuesIn(refusedFields())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Mms_" : "Data_") + std::get<2>(info.param).name;
                         });

// ---- Long lists ----

struct LongList {
    const char* name;
    int spaced;         // uids two apart from 100000 on
    bool withRun;       // and the run 200000..200999
    // The tree it must make.
    size_t leafSize;
    size_t leaves;
    size_t subChains;
    size_t depth;
    const char* span;
};
void PrintTo(const LongList& c, std::ostream* out) { *out << c.name; }

// Given backwards, with a repeat and empty fields.
std::string textOf(const LongList& c) {
    std::string text;
    if (c.withRun) {
        for (int uid = 200999; uid >= 200000; --uid) text += std::to_string(uid) + "|";
    }
    for (int i = c.spaced - 1; i >= 0; --i) text += std::to_string(100000 + 2 * i) + (i % 100 == 0 ? "||" : "|");
    return text + "100000";
}

Lines rangesOf(const LongList& c) {
    Lines ranges;
    for (int i = 0; i < c.spaced; ++i) ranges.push_back(std::to_string(100000 + 2 * i));
    if (c.withRun) ranges.push_back("200000-200999");
    return ranges;
}

// Inner nodes hold at most 4 children. Leaves hold 4 ranges, and grow for
// long lists so that there are at most about 1,024 of them.
const LongList kLongLists[] = {
    // 250 leaves of 4 under 1 + 4 + 16 + 64 inner nodes: four levels of them.
    {"thousandUids", 1000, false, 4, 250, 335, 5, "100000-101998"},
    // 9,001 ranges: 1,000 leaves of 9 and one of 1, under 341 inner nodes in
    // five levels.
    {"tenThousandUids", 9000, true, 9, 1001, 1342, 6, "100000-200999"},
};

class ReplaceLong : public ReplaceFixture, public ::testing::TestWithParam<std::tuple<Backend, LongList>> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(std::get<0>(GetParam()));
    }
    void TearDown() override { leave(); }
};

TEST_P(ReplaceLong, FormsTheTreeInEveryFamily) {
    const LongList& c = std::get<1>(GetParam());
    const Lines ranges = rangesOf(c);
    ASSERT_EQ(replaceData(textOf(c)), 1);
    ASSERT_EQ(replaceMms(textOf(c)), 1);
    struct Check {
        Family family;
        std::string top;
        Lines prefixes;
        std::string leafTarget;
    };
    for (const Check& check : {Check{v4_, "blacklist-data", dataPrefixes(v4_), v4_.reject},
                               Check{v6_, "blacklist-data", dataPrefixes(v6_), v6_.reject},
                               Check{v4_, "blacklist-mms", kMmsAddresses, "DROP"}}) {
        SCOPED_TRACE(std::string(check.family.name) + " " + check.top);
        const Lines listing = listingOf(check.family);
        const BlacklistTree tree = readTree(listing, check.top, check.prefixes, check.leafTarget, 4, c.leafSize);
        ASSERT_EQ(tree.error, "");
        EXPECT_TRUE(tree.ranges == ranges) << tree.ranges.size() << " ranges";
        EXPECT_EQ(tree.leaves, c.leaves);
        EXPECT_EQ(tree.subChains, c.subChains);
        EXPECT_EQ(tree.depth, c.depth);
        const std::string topRule = "-A " + check.top + " " + check.prefixes[0] + " -m owner --uid-owner " + c.span +
                                    " -g " + check.top + "-1";
        EXPECT_EQ(std::count(listing.begin(), listing.end(), topRule), 1) << topRule;
        EXPECT_EQ(std::count(listing.begin(), listing.end(), "-A OUTPUT -j " + check.top), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ReplaceLong,
                         ::testing::Combine(::testing::ValuesIn(realBackends()), ::testing::ValuesIn(kLongLists)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- The IPv6 commit fails after the IPv4 one ----

struct V6Failure {
    const char* name;
    // Makes the next IPv6 commit of the data blacklist fail, in the test's namespace.
    void (*arrange)(const Family& v6, const std::string& dir);
};
void PrintTo(const V6Failure& c, std::ostream* out) { *out << c.name; }

class ReplaceV6Fails : public ReplaceFixture, public ::testing::TestWithParam<std::tuple<Backend, V6Failure>> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(std::get<0>(GetParam()));
        char pattern[] = "/tmp/zuv-v6-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        leave();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

// IP6TABLES_PATH in a directory of its own: the tool and its save are links
// to the real ones (a multi-call program goes by the name it is started
// under), its restore is a script that reads the text and then acts.
void restoreScript(const Family& v6, const std::string& dir, const char* body) {
    std::filesystem::create_symlink(v6.tool, dir + "/ip6tables");
    std::filesystem::create_symlink(v6.save, dir + "/ip6tables-save");
    std::ofstream(dir + "/ip6tables-restore") << "#!/bin/sh\ncat >/dev/null\n" << body;
    std::filesystem::permissions(dir + "/ip6tables-restore", std::filesystem::perms::owner_all);
}

void refusingRestore(const Family& v6, const std::string& dir) {
    restoreScript(v6, dir, "echo refused >&2\nexit 1\n");
}

// Killed before it committed anything: the fresh read shows the old table.
void killedRestore(const Family& v6, const std::string& dir) { restoreScript(v6, dir, "kill -KILL $$\n"); }

TEST_P(ReplaceV6Fails, Ipv4IsPutBackExactly) {
    // An IPv4 state no replacement would leave: two jumps around a foreign
    // rule, an old-path rule next to a tree rule, a stale sub-chain.
    ASSERT_TRUE(runTool(v4_.tool, {"-N", "blacklist-data"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-N", "blacklist-data-1"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-N", "blacklist-data-7"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "OUTPUT", "-d", "192.0.2.1/32", "-j", "ACCEPT"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "blacklist-data", "-o", "rmnet+", "-m", "owner", "--uid-owner", "10001-10002",
                                   "-g", "blacklist-data-1"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "blacklist-data", "-o", "pdp+", "-m", "owner", "--uid-owner", "10005", "-j",
                                   "REJECT"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "blacklist-data-1", "-m", "owner", "--uid-owner", "10001-10002", "-j", "REJECT"}));
    ASSERT_TRUE(runTool(v4_.tool, {"-A", "blacklist-data-7", "-m", "owner", "--uid-owner", "10009", "-j", "REJECT"}));
    std::get<1>(GetParam()).arrange(v6_, dir_);
    const std::string before4 = raw(v4_), before6 = raw(v6_);
    ASSERT_NE(before4.find("blacklist-data-7"), std::string::npos);

    const std::string v6Path = dir_ + "/ip6tables";
    if (std::filesystem::exists(v6Path)) tools_.ipv6(v6Path);
    log_.clear();
    EXPECT_EQ(replaceData("10003|10004"), 0);
    ASSERT_FALSE(log_.lines().empty());
    const LogEntry last = log_.lines().back();
    EXPECT_EQ(last.priority, 6);
    EXPECT_TRUE(startsWith(last.text, "replaceDataBlacklist: IPv6 commit failed (") &&
                endsWith(last.text, "); IPv4 put back, firewall unchanged"))
        << last.text;
    EXPECT_EQ(raw(v4_), before4);
    EXPECT_EQ(raw(v6_), before6);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplaceV6Fails,
                         ::testing::Combine(::testing::ValuesIn(realBackends()),
                                            ::testing::Values(V6Failure{"killedRestore", killedRestore},
                                                              V6Failure{"refusingRestore", refusingRestore})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Backends, ReplaceReal, ::testing::ValuesIn(realBackends()), backendName);

}  // namespace
}  // namespace zuv_test
