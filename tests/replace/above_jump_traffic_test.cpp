// What stands above the blacklist's jump in OUTPUT, judged by real packets
// on the real tools (legacy and nft, IPv4 and IPv6): a foreign rule that may
// accept is named by the check and put behind the jump by a replace; netd's
// chains, which never accept, count as harmless above it; a commit lays the
// jump above whatever was inserted between the replace's read and it; a
// jump deleted meanwhile fails the commit, and the call's result says what
// the table holds. The test thread is in a private
// "device" namespace whose uplink rmnet0 (matches rmnet+) is a veth pair
// into a private "network" namespace, where sockets receive.
#include "families.h"
#include "log_capture.h"
#include "netns.h"
#include "replace_caller.h"
#include "replace_listing.h"
#include "replace_texts.h"
#include "tool_wrappers.h"
#include "uplinks.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zuv_test {
namespace {

constexpr uint16_t kPort = 9999;
constexpr int kPatientMs = 30000;
const char kListed[] = "10001|10002";
const Lines kDataChains = {"-N blacklist-data", "-N blacklist-data-1"};

class AboveJumpTraffic {
protected:
    void enter(const Backend& backend) {
        ASSERT_TRUE(device_.ok() && network_.ok());
        inside_ = std::make_unique<InsideNamespace>(device_);
        ASSERT_TRUE(inside_->ok());
        tools_.tools(backend);
        // The listings below state the layout of this table.
        tools_.dataInterfaces(zuv_test::kOneInterface);
        v4 = ipv4Of(backend);
        v6 = ipv6Of(backend);
        ASSERT_TRUE(addUplink(network_, kMobile));
        receiver4_ = receiverIn(network_, kMobile.farV4, kPort);
        receiver6_ = receiverIn(network_, kMobile.farV6, kPort);
        ASSERT_GE(receiver4_, 0);
        ASSERT_GE(receiver6_, 0);
    }
    void leave() {
        if (receiver4_ >= 0) close(receiver4_);
        if (receiver6_ >= 0) close(receiver6_);
        inside_.reset();
    }

    // Whether a datagram from uid through rmnet0 reaches the far end.
    bool getsOut(const Family& family, uid_t uid) {
        static int serial = 0;
        const bool ipv4 = &family == &v4;
        const std::string payload = "uid " + std::to_string(uid) + " #" + std::to_string(++serial);
        const int sent = sendAs(uid, ipv4 ? kMobile.farV4 : kMobile.farV6, kPort, payload);
        pollfd pfd{ipv4 ? receiver4_ : receiver6_, POLLIN, 0};
        if (poll(&pfd, 1, sent == 0 ? 5000 : 200) != 1) return false;
        char buf[256];
        const ssize_t got = recv(pfd.fd, buf, sizeof buf, 0);
        return sent == 0 && got > 0 && std::string(buf, static_cast<size_t>(got)) == payload;
    }

    // Each family's rmnet0, for a listed uid and one that is not.
    void expectBlocked(const char* when) {
        for (const Family* family : {&v4, &v6}) {
            EXPECT_FALSE(getsOut(*family, 10001)) << "listed uid out through rmnet0, " << family->name << ", " << when;
            EXPECT_TRUE(getsOut(*family, 10003)) << "unlisted uid refused, " << family->name << ", " << when;
        }
    }

    // The library's lines alone (a failed restore's own output is logged too).
    static std::vector<LogEntry> ours(const std::vector<LogEntry>& lines, const std::string& caller) {
        std::vector<LogEntry> kept;
        for (const LogEntry& line : lines) {
            if (line.text.compare(0, caller.size(), caller) == 0) kept.push_back(line);
        }
        return kept;
    }

    LogCapture log;
    PrivateToolLock toolLock;
    Family v4;
    Family v6;

private:
    NetNamespace device_;
    NetNamespace network_;
    std::unique_ptr<InsideNamespace> inside_;
    LibrarySettings tools_;
    int receiver4_ = -1;
    int receiver6_ = -1;
};

// ---- A foreign rule that may accept, at the top of OUTPUT ----

struct ForeignRule {
    const char* name;
    Lines before;  // run first, in each family (the chain a goto needs)
    Lines rule;    // inserted at the top of OUTPUT, for the tool
    const char* saved;  // as the save prints it
};
void PrintTo(const ForeignRule& r, std::ostream* out) { *out << r.name; }

const std::vector<ForeignRule> kForeignRules = {
    {"accept", {}, {"-j", "ACCEPT"}, "-A OUTPUT -j ACCEPT"},
    {"acceptOnMobile", {}, {"-o", "rmnet+", "-j", "ACCEPT"}, "-A OUTPUT -o rmnet+ -j ACCEPT"},
    {"acceptListedUid", {}, {"-m", "owner", "--uid-owner", "10001", "-j", "ACCEPT"},
     "-A OUTPUT -m owner --uid-owner 10001 -j ACCEPT"},
    {"return", {}, {"-j", "RETURN"}, "-A OUTPUT -j RETURN"},
    {"gotoEmptyChain", {"-N", "empty"}, {"-g", "empty"}, "-A OUTPUT -g empty"},
    // A comment whose text is an option's word, saved unquoted.
    {"acceptCommentedWithTheOutInterfaceWord", {}, {"-m", "comment", "--comment", "-o", "-j", "ACCEPT"},
     "-A OUTPUT -m comment --comment -o -j ACCEPT"},
    {"acceptCommentedWithTheMatchWord", {}, {"-m", "comment", "--comment", "--match", "-j", "ACCEPT"},
     "-A OUTPUT -m comment --comment --match -j ACCEPT"},
};

class ForeignRuleAbove : public AboveJumpTraffic,
                         public ::testing::TestWithParam<std::tuple<Backend, ForeignRule>> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(std::get<0>(GetParam()));
    }
    void TearDown() override { leave(); }
};

TEST_P(ForeignRuleAbove, CheckNamesItAndAReplacePutsTheJumpAboveIt) {
    const ForeignRule& r = std::get<1>(GetParam());
    ASSERT_EQ(replaceDataBlacklist(kListed), 1);
    expectBlocked("after the first replace");
    for (const Family* family : {&v4, &v6}) {
        if (!r.before.empty()) {
            ASSERT_TRUE(runTool(family->tool, r.before));
        }
        ASSERT_TRUE(runTool(family->tool, concat({{"-I", "OUTPUT", "1"}, r.rule})));
    }
    // The rule lets the listed uid out: the block is not in force.
    for (const Family* family : {&v4, &v6}) {
        EXPECT_TRUE(getsOut(*family, 10001)) << family->name << ": the foreign rule did not let the listed uid out";
    }

    log.clear();
    EXPECT_EQ(checkDataBlacklist(kListed), 0);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{error(std::string("checkDataBlacklist: IPv4 differs: OUTPUT rule 1 \"") +
                                                        r.saved + "\" may accept before the jump")}));

    log.clear();
    EXPECT_EQ(replaceDataBlacklist(kListed), 1);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("replaceDataBlacklist: IPv4 committed, uids 2, rules 5"),
                                                  info("replaceDataBlacklist: IPv6 committed, uids 2, rules 4")}));
    for (const Family* family : {&v4, &v6}) {
        const Lines listing = listingOf(*family);
        const Lines output(listing.begin() + static_cast<std::ptrdiff_t>(kPolicies.size() + kDataChains.size() +
                                                                          (r.before.empty() ? 0 : 1)),
                           listing.begin() + static_cast<std::ptrdiff_t>(kPolicies.size() + kDataChains.size() +
                                                                          (r.before.empty() ? 0 : 1) + 2));
        EXPECT_EQ(output, (Lines{"-A OUTPUT -j blacklist-data", r.saved})) << family->name;
    }
    expectBlocked("after the replace that moved the jump");

    log.clear();
    EXPECT_EQ(checkDataBlacklist(kListed), 1);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("checkDataBlacklist: in force, uids 2")}));
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Backend, ForeignRule>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Rules, ForeignRuleAbove,
                         ::testing::Combine(::testing::ValuesIn(realBackends()), ::testing::ValuesIn(kForeignRules)),
                         caseName);

// ---- Moments between a replace's read and its commit ----

class BetweenReadAndCommit : public AboveJumpTraffic, public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(GetParam());
    }
    void TearDown() override { leave(); }

    // A replace of list in a process of its own whose restores stop at a
    // gate before they run; between each family's read and commit the test
    // runs meanwhile(family).
    template <typename Meanwhile>
    CallerOutcome replaceWith(const std::string& list, Meanwhile meanwhile) {
        ToolDir dir(GetParam());
        EXPECT_TRUE(dir.ok());
        dir.wrap("iptables-restore", "once r4 && gate r4\nexec \"$REAL\" \"$@\"");
        dir.wrap("ip6tables-restore", "once r6 && gate r6\nexec \"$REAL\" \"$@\"");
        Gate gate4(dir, "r4"), gate6(dir, "r6");
        ReplaceCaller caller({dir.v4(), dir.v6(), kPatientMs}, list);
        for (auto step : {std::make_pair(&gate4, &v4), std::make_pair(&gate6, &v6)}) {
            EXPECT_TRUE(step.first->waitReached(kPatientMs)) << step.second->name << " commit never came";
            meanwhile(*step.second);
            EXPECT_TRUE(step.first->open());
        }
        CallerOutcome outcome = caller.finish();
        outcome.lines = ours(outcome.lines, "replaceDataBlacklist: ");
        return outcome;
    }
};

// netd's four OUTPUT chains of API 24 with rules of each kind they hold
// (RETURN, DROP, REJECT, counters, jumps into child chains), for other uids
// than the listed, their jumps inserted at the top of OUTPUT as a netd that
// restarts while the call is between its read and its commit.
void recreateNetdChains(const Family& family) {
    const std::string reject = "REJECT";
    const std::vector<Lines> steps = {
        {"-N", "oem_out"},
        {"-N", "fw_OUTPUT"},
        {"-N", "fw_standby"},
        {"-A", "fw_standby", "-m", "owner", "--uid-owner", "10050", "-j", "DROP"},
        {"-A", "fw_standby", "-j", "RETURN"},
        {"-A", "fw_OUTPUT", "-j", "fw_standby"},
        {"-N", "st_OUTPUT"},
        {"-N", "st_penalty_reject"},
        {"-A", "st_penalty_reject", "-j", reject},
        {"-A", "st_OUTPUT", "-m", "owner", "--uid-owner", "10051", "-j", "st_penalty_reject"},
        {"-N", "bw_OUTPUT"},
        {"-N", "bw_costly_rmnet0"},
        {"-N", "bw_penalty_box"},
        {"-A", "bw_penalty_box", "-m", "owner", "--uid-owner", "10052", "-j", reject},
        {"-A", "bw_penalty_box", "-j", "RETURN"},
        {"-A", "bw_costly_rmnet0", "-j", "bw_penalty_box"},
        {"-A", "bw_OUTPUT", "-m", "owner", "--socket-exists"},
        {"-A", "bw_OUTPUT", "-o", "rmnet0", "-j", "bw_costly_rmnet0"},
        {"-I", "OUTPUT", "1", "-j", "bw_OUTPUT"},
        {"-I", "OUTPUT", "1", "-j", "st_OUTPUT"},
        {"-I", "OUTPUT", "1", "-j", "fw_OUTPUT"},
        {"-I", "OUTPUT", "1", "-j", "oem_out"},
    };
    for (const Lines& step : steps) ASSERT_TRUE(runTool(family.tool, step)) << family.name;
}

const Lines kNetdJumps = {"-A OUTPUT -j oem_out", "-A OUTPUT -j fw_OUTPUT", "-A OUTPUT -j st_OUTPUT",
                          "-A OUTPUT -j bw_OUTPUT"};

// The rules of netd's chains as recreateNetdChains lays them, as listed in
// the family (whose REJECT shows its default reply).
Lines netdRulesLaid(const Family& family) {
    return {"-A bw_OUTPUT -m owner --socket-exists",
            "-A bw_OUTPUT -o rmnet0 -j bw_costly_rmnet0",
            "-A bw_costly_rmnet0 -j bw_penalty_box",
            "-A bw_penalty_box -m owner --uid-owner 10052 -j " + family.reject,
            "-A bw_penalty_box -j RETURN",
            "-A fw_OUTPUT -j fw_standby",
            "-A fw_standby -m owner --uid-owner 10050 -j DROP",
            "-A fw_standby -j RETURN",
            "-A st_OUTPUT -m owner --uid-owner 10051 -j st_penalty_reject",
            "-A st_penalty_reject -j " + family.reject};
}

// The rules of netd's chains in the family's listing.
Lines netdRules(const Family& family) {
    Lines rules;
    for (const std::string& line : listingOf(family)) {
        for (const char* chain : {"-A oem_out ", "-A fw_", "-A st_", "-A bw_"}) {
            if (line.compare(0, std::strlen(chain), chain) == 0) rules.push_back(line);
        }
    }
    return rules;
}

// The first rules of OUTPUT in the family's listing.
Lines outputRules(const Family& family) {
    Lines rules;
    for (const std::string& line : listingOf(family)) {
        if (line.compare(0, 10, "-A OUTPUT ") == 0) rules.push_back(line);
    }
    return rules;
}

// netd's chains never accept: they stay as they are, and the commit lays
// the jump above them, as it does above anything inserted meanwhile.
TEST_P(BetweenReadAndCommit, NetdsChainsRecreatedAboveTheJumpStayHarmless) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    CallerOutcome outcome = replaceWith(kListed, recreateNetdChains);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, (std::vector<LogEntry>{info("replaceDataBlacklist: IPv4 committed, uids 2, rules 5"),
                                                    info("replaceDataBlacklist: IPv6 committed, uids 2, rules 4")}));
    for (const Family* family : {&v4, &v6}) {
        EXPECT_EQ(outputRules(*family), concat({{"-A OUTPUT -j blacklist-data"}, kNetdJumps})) << family->name;
        EXPECT_EQ(netdRules(*family), netdRulesLaid(*family)) << family->name;
    }
    expectBlocked("above netd's chains");

    // Below them, where a per-rule call appends its jump, the list counts
    // as in force: the check says so, and a replace of the same list
    // commits nothing; one of another list lays the jump at the top.
    for (const Family* family : {&v4, &v6}) {
        ASSERT_TRUE(runTool(family->tool, {"-D", "OUTPUT", "-j", "blacklist-data"}));
        ASSERT_TRUE(runTool(family->tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
    }
    expectBlocked("below netd's chains");
    log.clear();
    EXPECT_EQ(checkDataBlacklist(kListed), 1);
    EXPECT_EQ(replaceDataBlacklist(kListed), 1);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("checkDataBlacklist: in force, uids 2"),
                                                  info("replaceDataBlacklist: IPv4 already in force, uids 2"),
                                                  info("replaceDataBlacklist: IPv6 already in force, uids 2")}));
    for (const Family* family : {&v4, &v6}) {
        EXPECT_EQ(outputRules(*family), concat({kNetdJumps, {"-A OUTPUT -j blacklist-data"}})) << family->name;
    }
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    for (const Family* family : {&v4, &v6}) {
        EXPECT_EQ(outputRules(*family), concat({{"-A OUTPUT -j blacklist-data"}, kNetdJumps})) << family->name;
        EXPECT_EQ(netdRules(*family), netdRulesLaid(*family)) << family->name;
    }
}

// A rule that accepts everything, inserted at the top of OUTPUT between
// the read and the commit, as a firewall app inserts its rules: the commit
// lays the jump above it, so the call's 1 holds.
TEST_P(BetweenReadAndCommit, AcceptInsertedAtTheTopBeforeTheCommitEndsBelowTheJump) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    CallerOutcome outcome = replaceWith(kListed, [](const Family& family) {
        ASSERT_TRUE(runTool(family.tool, {"-I", "OUTPUT", "1", "-j", "ACCEPT"})) << family.name;
    });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, (std::vector<LogEntry>{info("replaceDataBlacklist: IPv4 committed, uids 2, rules 5"),
                                                    info("replaceDataBlacklist: IPv6 committed, uids 2, rules 4")}));
    for (const Family* family : {&v4, &v6}) {
        EXPECT_EQ(outputRules(*family), (Lines{"-A OUTPUT -j blacklist-data", "-A OUTPUT -j ACCEPT"})) << family->name;
    }
    expectBlocked("after an ACCEPT was inserted mid-call");
    log.clear();
    EXPECT_EQ(checkDataBlacklist(kListed), 1);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("checkDataBlacklist: in force, uids 2")}));
}

// The commit keeps the jump it read and asserts it: with the jump gone it
// fails, and the call builds again from a fresh read, which has none.
TEST_P(BetweenReadAndCommit, JumpDeletedBeforeTheCommitIsPutBackByIt) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    CallerOutcome outcome = replaceWith(kListed, [](const Family& family) {
        ASSERT_TRUE(runTool(family.tool, {"-D", "OUTPUT", "-j", "blacklist-data"})) << family.name;
    });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, (std::vector<LogEntry>{info("replaceDataBlacklist: IPv4 committed, uids 2, rules 5"),
                                                    info("replaceDataBlacklist: IPv6 committed, uids 2, rules 4")}));
    for (const Family* family : {&v4, &v6}) {
        EXPECT_EQ(listingOf(*family), concat({kPolicies, kDataChains, {"-A OUTPUT -j blacklist-data"},
                                              dataTop("10001-10002", *family),
                                              rejectLeaf("blacklist-data-1", {"10001-10002"}, *family)}))
            << family->name;
    }
    expectBlocked("after the jump was deleted mid-call");
    log.clear();
    EXPECT_EQ(checkDataBlacklist(kListed), 1);
}

// The same while the list is already in force: the call commits nothing,
// but reads after the deletion, so the jump comes back.
TEST_P(BetweenReadAndCommit, JumpDeletedAfterTheReadOfAListInForceIsNoticedByTheNextCall) {
    ASSERT_EQ(replaceDataBlacklist(kListed), 1);
    for (const Family* family : {&v4, &v6}) ASSERT_TRUE(runTool(family->tool, {"-D", "OUTPUT", "-j", "blacklist-data"}));
    for (const Family* family : {&v4, &v6}) EXPECT_TRUE(getsOut(*family, 10001)) << family->name;
    log.clear();
    EXPECT_EQ(checkDataBlacklist(kListed), 0);
    EXPECT_EQ(replaceDataBlacklist(kListed), 1);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{error("checkDataBlacklist: IPv4 differs: no jump from OUTPUT"),
                                                  info("replaceDataBlacklist: IPv4 committed, uids 2, rules 5"),
                                                  info("replaceDataBlacklist: IPv6 committed, uids 2, rules 4")}));
    expectBlocked("after the replace");
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, BetweenReadAndCommit, ::testing::ValuesIn(realBackends()), backendName);

}  // namespace
}  // namespace zuv_test
