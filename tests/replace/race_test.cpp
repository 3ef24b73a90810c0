// The replace path's word under timing, a second process and foreign rules,
// on the real tools (legacy and nft, both families) in a fresh namespace per
// case: 1 means the list is in force in every family, 0 that nothing
// changed. The moments that matter are pinned with wrapper scripts in place
// of the tools (a restore that commits and then hangs past the time limit,
// one that stops at a gate until the test opens it) and with callers in
// processes of their own, as two apps using the library would be.
#include "families.h"
#include "log_capture.h"
#include "netns.h"
#include "replace_caller.h"
#include "replace_listing.h"
#include "replace_lock.h"
#include "tool_wrappers.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Log = std::vector<LogEntry>;

const Lines kDataChains = {"-N blacklist-data", "-N blacklist-data-1"};
const Lines kDataJump = {"-A OUTPUT -j blacklist-data"};

// A long enough time limit for a call whose turn or tool the test holds up
// for as long as it needs; a hung call still ends the test.
constexpr int kPatientMs = 30000;

Lines oneLeafData(const Family& family, const std::string& span, const Lines& ranges, const Lines& output = kDataJump) {
    return concat({kPolicies, kDataChains, output, dataTop(span, family), rejectLeaf("blacklist-data-1", ranges, family)});
}

// 1|3|5|7|9: two leaves under an inner node, three sub-chains.
const char kTwoLevels[] = "1|3|5|7|9";

class RaceFixture : public ::testing::Test {
protected:
    void enter(const Backend& backend) {
        ns_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(ns_->ok());
        v4 = ipv4Of(backend);
        v6 = ipv6Of(backend);
        tools_.tools(backend);
        tools_.dataInterfaces(kOneInterface);
    }
    void TearDown() override { ns_.reset(); }

    // A caller that runs the backend's own tools.
    CallerSetting plain(int timeLimitMs) const { return {v4.tool, v6.tool, timeLimitMs}; }
    static CallerSetting through(const ToolDir& dir, int timeLimitMs) { return {dir.v4(), dir.v6(), timeLimitMs}; }

    LogCapture log;
    PrivateToolLock toolLock;
    Family v4;
    Family v6;

private:
    std::unique_ptr<FreshNamespace> ns_;
    LibrarySettings tools_;
};

class Races : public RaceFixture, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(GetParam());
    }
};

std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

// ---- A commit's run killed at the time limit ----

struct HangCase {
    const char* name;
    const char* tool;  // the restore that hangs
    const char* body;  // its script
    int result;
    Log lines;
    bool newList;  // both families hold 20001|20002; else both still 10001
};
void PrintTo(const HangCase& c, std::ostream* out) { *out << c.name; }

// It commits, then hangs; exec, so that the process the library kills at
// the limit is the one holding its pipes.
const char kCommitThenHang[] = "\"$REAL\" \"$@\" || exit\nexec sleep 60 >/dev/null 2>&1";
const char kHangUncommitted[] = "exec sleep 60 >/dev/null 2>&1";

const std::vector<HangCase> kHangCases = {
    {"ipv4Committed", "iptables-restore", kCommitThenHang, 1,
     {info("replaceDataBlacklist: IPv4 committed, uids 2, rules 5; the commit's run failed (timed out after 2000 "
           "ms), a fresh read shows it in force"),
      info("replaceDataBlacklist: IPv6 committed, uids 2, rules 4")},
     true},
    {"ipv6Committed", "ip6tables-restore", kCommitThenHang, 1,
     {info("replaceDataBlacklist: IPv4 committed, uids 2, rules 5"),
      info("replaceDataBlacklist: IPv6 committed, uids 2, rules 4; the commit's run failed (timed out after 2000 "
           "ms), a fresh read shows it in force")},
     true},
    {"ipv4Uncommitted", "iptables-restore", kHangUncommitted, 0,
     {error("replaceDataBlacklist: IPv4 commit failed (timed out after 2000 ms); firewall unchanged")}, false},
    {"ipv6Uncommitted", "ip6tables-restore", kHangUncommitted, 0,
     {info("replaceDataBlacklist: IPv4 committed, uids 2, rules 5"),
      error("replaceDataBlacklist: IPv6 commit failed (timed out after 2000 ms); IPv4 put back, firewall unchanged")},
     false},
};

class HungCommit : public RaceFixture, public ::testing::WithParamInterface<std::tuple<Backend, HangCase>> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(std::get<0>(GetParam()));
    }
};

TEST_P(HungCommit, ResultAndLogSayWhatTheTableHolds) {
    const Backend& backend = std::get<0>(GetParam());
    const HangCase& c = std::get<1>(GetParam());
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    ToolDir dir(backend);
    ASSERT_TRUE(dir.ok());
    dir.wrap(c.tool, c.body);

    CallerOutcome outcome = ReplaceCaller(through(dir, 2000), "20001|20002").finish();
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.lines, c.lines);
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family), c.newList ? oneLeafData(family, "20001-20002", {"20001-20002"})
                                               : oneLeafData(family, "10001", {"10001"}))
            << family.name;
    }
}

// ---- A second caller while the first one's IPv6 commit fails ----

// Stops before the IPv6 commit until the test opens the gate, then fails
// without committing.
const char kIpv6FailsAtGate[] = "gate a6\nexit 1";

TEST_P(Races, SecondCallerWaitsForOneThatFailsAndItsListStaysInForce) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    ToolDir dir(GetParam());
    ASSERT_TRUE(dir.ok());
    dir.wrap("ip6tables-restore", kIpv6FailsAtGate);
    Gate gate(dir, "a6");

    ReplaceCaller a(through(dir, kPatientMs), "20001");
    ASSERT_TRUE(gate.waitReached(kPatientMs)) << "A did not reach its IPv6 commit";
    // A holds IPv4 committed and IPv6 not yet: B must not come in between.
    ReplaceCaller b(plain(kPatientMs), "30001");
    EXPECT_FALSE(b.waitEnded(2000)) << "B's call ended while A's was between its two commits";
    ASSERT_TRUE(gate.open());

    CallerOutcome first = a.finish();
    CallerOutcome second = b.finish();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.lines,
              (Log{info("replaceDataBlacklist: IPv4 committed, uids 1, rules 5"),
                   error("replaceDataBlacklist: IPv6 commit failed (exited with 1); IPv4 put back, firewall unchanged")}));
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(second.lines, (Log{info("replaceDataBlacklist: IPv4 committed, uids 1, rules 5"),
                                 info("replaceDataBlacklist: IPv6 committed, uids 1, rules 4")}));
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family), oneLeafData(family, "30001", {"30001"})) << family.name;
    }
}

// Something that is no library caller (and takes no turn) changes IPv4
// while the call waits for its IPv6 commit: the put-back leaves IPv4 alone.
TEST_P(Races, PutBackLeavesAnIpv4ThatSomeoneElseChanged) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    ToolDir dir(GetParam());
    ASSERT_TRUE(dir.ok());
    dir.wrap("ip6tables-restore", kIpv6FailsAtGate);
    Gate gate(dir, "a6");

    ReplaceCaller a(through(dir, kPatientMs), "20001");
    ASSERT_TRUE(gate.waitReached(kPatientMs));
    ASSERT_TRUE(runTool(v4.tool, {"-I", "blacklist-data", "1", "-j", "RETURN"}));
    ASSERT_TRUE(gate.open());

    CallerOutcome outcome = a.finish();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines,
              (Log{info("replaceDataBlacklist: IPv4 committed, uids 1, rules 5"),
                   error("replaceDataBlacklist: IPv6 commit failed (exited with 1); IPv4 no longer holds this call's "
                         "list, left as it is")}));
    EXPECT_EQ(listingOf(v4), concat({kPolicies, kDataChains, kDataJump, {"-A blacklist-data -j RETURN"},
                                     dataTop("20001", v4), rejectLeaf("blacklist-data-1", {"20001"}, v4)}));
    EXPECT_EQ(listingOf(v6), oneLeafData(v6, "10001", {"10001"}));
}

// The call moves the IPv4 jump above an ACCEPT; the ACCEPT goes while the
// call waits for its IPv6 commit, which then fails. The jump stands first
// in OUTPUT and stays there; the old list comes back behind it, in both
// families as before the call.
TEST_P(Races, PutBackAfterTheRuleAboveAMovedJumpWentTakesBackTheList) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    ASSERT_TRUE(runTool(v4.tool, {"-I", "OUTPUT", "1", "-j", "ACCEPT"}));
    ToolDir dir(GetParam());
    ASSERT_TRUE(dir.ok());
    dir.wrap("ip6tables-restore", kIpv6FailsAtGate);
    Gate gate(dir, "a6");

    ReplaceCaller a(through(dir, kPatientMs), "20001");
    ASSERT_TRUE(gate.waitReached(kPatientMs));
    ASSERT_EQ(listingOf(v4), oneLeafData(v4, "20001", {"20001"}, {"-A OUTPUT -j blacklist-data", "-A OUTPUT -j ACCEPT"}))
        << "the IPv4 commit did not move the jump to the top";
    ASSERT_TRUE(runTool(v4.tool, {"-D", "OUTPUT", "-j", "ACCEPT"}));
    ASSERT_TRUE(gate.open());

    CallerOutcome outcome = a.finish();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines,
              (Log{info("replaceDataBlacklist: IPv4 committed, uids 1, rules 5"),
                   error("replaceDataBlacklist: IPv6 commit failed (exited with 1); IPv4 put back, firewall unchanged")}));
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family), oneLeafData(family, "10001", {"10001"})) << family.name;
    }
}

// ---- Two callers racing from their reads ----

// Each caller stops once, after its IPv4 read and before its IPv4 commit.
const char kIpv4CommitAtGate[] = "once r4 && gate r4\nexec \"$REAL\" \"$@\"";

// A lays three sub-chains and B one leaf, B starting while A is between
// its IPv4 read and commit. Had B read then, it would know nothing of A's
// tree (orphans behind) nor of A's jump (a second one).
void raceTwoCallers(const Backend& backend, const Family& v4, const Family& v6) {
    ToolDir dirA(backend), dirB(backend);
    ASSERT_TRUE(dirA.ok() && dirB.ok());
    dirA.wrap("iptables-restore", kIpv4CommitAtGate);
    dirB.wrap("iptables-restore", kIpv4CommitAtGate);
    Gate gateA(dirA, "r4"), gateB(dirB, "r4");

    ReplaceCaller a({dirA.v4(), dirA.v6(), kPatientMs}, kTwoLevels);
    ASSERT_TRUE(gateA.waitReached(kPatientMs));
    ReplaceCaller b({dirB.v4(), dirB.v6(), kPatientMs}, "20001");
    const bool early = gateB.waitReached(2000);
    EXPECT_FALSE(early) << "B read the table while A was between its read and its commit";
    ASSERT_TRUE(gateA.open());
    CallerOutcome first = a.finish();
    // B reads once A is done (or, had it got in early, is let on now).
    if (!early) {
        ASSERT_TRUE(gateB.waitReached(kPatientMs)) << "B never came to its commit";
    }
    ASSERT_TRUE(gateB.open());
    CallerOutcome second = b.finish();

    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(second.result, 1);
    // B came last: its one leaf behind one jump, and no chain of A's tree
    // left unreachable.
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family), oneLeafData(family, "20001", {"20001"})) << family.name;
    }
}

TEST_P(Races, TwoCallersLeaveNoOrphanSubChains) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    raceTwoCallers(GetParam(), v4, v6);
}

TEST_P(Races, TwoFirstReplacesLeaveOneJump) { raceTwoCallers(GetParam(), v4, v6); }

// ---- Foreign rules deleted between the read and the commit ----

// OUTPUT [F0, J, -o rmnet0 -j ACCEPT, J]; F0 goes while the call is between
// its read and its commit, in each family. The one jump left must still be
// ahead of the ACCEPT.
TEST_P(Races, FoldedJumpsStayAheadOfAForeignAcceptWhenARuleAboveGoes) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    const Lines f0[] = {{"-d", "192.0.2.1/32", "-j", "DROP"}, {"-d", "2001:db8::1/128", "-j", "DROP"}};
    for (int f = 0; f < 2; ++f) {
        const std::string& tool = f == 0 ? v4.tool : v6.tool;
        ASSERT_TRUE(runTool(tool, concat({{"-I", "OUTPUT", "1"}, f0[f]})));
        ASSERT_TRUE(runTool(tool, {"-A", "OUTPUT", "-o", "rmnet0", "-j", "ACCEPT"}));
        ASSERT_TRUE(runTool(tool, {"-A", "OUTPUT", "-j", "blacklist-data"}));
    }
    ASSERT_EQ(listingOf(v4), concat({kPolicies, kDataChains,
                                     {"-A OUTPUT -d 192.0.2.1/32 -j DROP", "-A OUTPUT -j blacklist-data",
                                      "-A OUTPUT -o rmnet0 -j ACCEPT", "-A OUTPUT -j blacklist-data"},
                                     dataTop("10001", v4), rejectLeaf("blacklist-data-1", {"10001"}, v4)}));

    ToolDir dir(GetParam());
    ASSERT_TRUE(dir.ok());
    dir.wrap("iptables-restore", "gate r4\nexec \"$REAL\" \"$@\"");
    dir.wrap("ip6tables-restore", "gate r6\nexec \"$REAL\" \"$@\"");
    Gate gate4(dir, "r4"), gate6(dir, "r6");

    ReplaceCaller caller(through(dir, kPatientMs), "20001");
    ASSERT_TRUE(gate4.waitReached(kPatientMs));
    ASSERT_TRUE(runTool(v4.tool, concat({{"-D", "OUTPUT"}, f0[0]})));
    ASSERT_TRUE(gate4.open());
    ASSERT_TRUE(gate6.waitReached(kPatientMs));
    ASSERT_TRUE(runTool(v6.tool, concat({{"-D", "OUTPUT"}, f0[1]})));
    ASSERT_TRUE(gate6.open());

    CallerOutcome outcome = caller.finish();
    EXPECT_EQ(outcome.result, 1);
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family),
                  oneLeafData(family, "20001", {"20001"}, {"-A OUTPUT -j blacklist-data", "-A OUTPUT -o rmnet0 -j ACCEPT"}))
            << family.name;
    }
}

// ---- A stale sub-chain that a foreign rule still names ----

struct Referrer {
    const char* name;
    Lines chains;  // what the foreign side makes first, for the tool
    Lines rule;    // the rule that names blacklist-data-3, for the tool
    Lines listedChains;
    Lines listedOutput;  // the rule as -S lists it, when it is in OUTPUT
    Lines listedLast;    // or when it is in the foreign chain, listed last
};
void PrintTo(const Referrer& r, std::ostream* out) { *out << r.name; }

const std::vector<Referrer> kReferrers = {
    {"foreignChain", {"-N", "zz-foreign"}, {"zz-foreign", "-j", "blacklist-data-3"}, {"-N zz-foreign"}, {},
     {"-A zz-foreign -j blacklist-data-3"}},
    {"outputRule", {}, {"OUTPUT", "-o", "wlan0", "-j", "blacklist-data-3"}, {}, {"-A OUTPUT -o wlan0 -j blacklist-data-3"},
     {}},
};

Lines twoLevelData(const Family& family, const Referrer& r) {
    return concat({kPolicies,
                   {"-N blacklist-data", "-N blacklist-data-1", "-N blacklist-data-2", "-N blacklist-data-3"},
                   r.listedChains, kDataJump, r.listedOutput, dataTop("1-9", family),
                   innerNode("blacklist-data-1", {{"1-7", "blacklist-data-2"}, {"", "blacklist-data-3"}}),
                   rejectLeaf("blacklist-data-2", {"1", "3", "5", "7"}, family),
                   rejectLeaf("blacklist-data-3", {"9"}, family), r.listedLast});
}

// Our chains, then the referrer's; the stale blacklist-data-3 listed empty.
Lines laidOver(const Referrer& r, const Lines& chains, const Lines& ours) {
    return concat({kPolicies, chains, r.listedChains, kDataJump, r.listedOutput, ours, r.listedLast});
}

class StaleReferenced : public RaceFixture, public ::testing::WithParamInterface<std::tuple<Backend, Referrer>> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        enter(std::get<0>(GetParam()));
    }
};

TEST_P(StaleReferenced, IsEmptiedNotDeletedAndGoesOnceFree) {
    const Referrer& r = std::get<1>(GetParam());
    ASSERT_EQ(replaceDataBlacklist(kTwoLevels), 1);
    for (const Family& family : {v4, v6}) {
        if (!r.chains.empty()) {
            ASSERT_TRUE(runTool(family.tool, r.chains));
        }
        ASSERT_TRUE(runTool(family.tool, concat({{"-A"}, r.rule})));
        ASSERT_EQ(listingOf(family), twoLevelData(family, r)) << family.name;
    }

    // A shorter list, and none: each call succeeds, blacklist-data-3 stays,
    // empty, and the foreign rule with it.
    ASSERT_EQ(replaceDataBlacklist("20001|20002"), 1);
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family),
                  laidOver(r, {"-N blacklist-data", "-N blacklist-data-1", "-N blacklist-data-3"},
                           concat({dataTop("20001-20002", family), rejectLeaf("blacklist-data-1", {"20001-20002"}, family)})))
            << family.name;
    }
    ASSERT_EQ(replaceDataBlacklist(""), 1);
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family), laidOver(r, {"-N blacklist-data", "-N blacklist-data-3"}, {})) << family.name;
    }

    // With the reference gone, the next call removes the chain.
    for (const Family& family : {v4, v6}) ASSERT_TRUE(runTool(family.tool, concat({{"-D"}, r.rule})));
    ASSERT_EQ(replaceDataBlacklist("20001|20002"), 1);
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family),
                  concat({kPolicies, kDataChains, r.listedChains, kDataJump, dataTop("20001-20002", family),
                          rejectLeaf("blacklist-data-1", {"20001-20002"}, family)}))
            << family.name;
    }
}

// ---- The turn's lock ----

TEST_P(Races, HeldLockMakesAnotherProcessGiveUpAndChangeNothing) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    ASSERT_EQ(replaceMmsBlacklist("10002"), 1);
    const Lines before4 = listingOf(v4), before6 = listingOf(v6);
    HeldReplaceLock held;
    ASSERT_TRUE(held.ok());

    CallerOutcome data = ReplaceCaller(plain(1000), "20001").finish();
    CallerOutcome mms = ReplaceCaller(plain(1000), "20002", true).finish();
    EXPECT_EQ(data.result, 0);
    const std::string holder = "pid " + std::to_string(getpid()) + ", uid 0";
    EXPECT_EQ(data.lines, (Log{error("replaceDataBlacklist: waited 1000 ms for the turn, held by " + holder +
                                     "; firewall unchanged")}));
    EXPECT_EQ(mms.result, 0);
    EXPECT_EQ(mms.lines, (Log{error("replaceMmsBlacklist: waited 1000 ms for the turn, held by " + holder +
                                    "; firewall unchanged")}));
    EXPECT_EQ(listingOf(v4), before4);
    EXPECT_EQ(listingOf(v6), before6);
}

TEST_P(Races, HolderKilledWhileHoldingTheLockLetsTheWaitingCallerOn) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    Holder holder(holdReplaceLockForever, "");
    ASSERT_TRUE(holder.holding());
    ASSERT_TRUE(replaceLockHeld());

    ReplaceCaller caller(plain(kPatientMs), "20001");
    EXPECT_FALSE(caller.waitEnded(1000)) << "the call did not wait for the lock's holder";
    holder.kill();
    CallerOutcome outcome = caller.finish();
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, (Log{info("replaceDataBlacklist: IPv4 committed, uids 1, rules 5"),
                                  info("replaceDataBlacklist: IPv6 committed, uids 1, rules 4")}));
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family), oneLeafData(family, "20001", {"20001"})) << family.name;
    }
    // The call let go of it too.
    EXPECT_FALSE(replaceLockHeld());
}

// A library caller killed in its turn, between its two commits: its tool
// holds the turn on, and the caller waiting for it goes on once the tool
// has ended, not before.
TEST_P(Races, CallerKilledInItsTurnLetsTheWaitingCallerOn) {
    ASSERT_EQ(replaceDataBlacklist("10001"), 1);
    ToolDir dir(GetParam());
    ASSERT_TRUE(dir.ok());
    dir.wrap("ip6tables-restore", kIpv6FailsAtGate);
    Gate gate(dir, "a6");

    auto a = std::make_unique<ReplaceCaller>(through(dir, kPatientMs), "20001");
    ASSERT_TRUE(gate.waitReached(kPatientMs));
    ReplaceCaller b(plain(kPatientMs), "30001");
    EXPECT_FALSE(b.waitEnded(1000)) << "B's call did not wait for A's turn";
    a.reset();  // SIGKILL, reaped; its tool still waits at the gate
    EXPECT_FALSE(b.waitEnded(1000)) << "B's call did not wait for A's orphaned tool";
    ASSERT_TRUE(gate.open());

    CallerOutcome outcome = b.finish();
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, (Log{info("replaceDataBlacklist: IPv4 committed, uids 1, rules 5"),
                                  info("replaceDataBlacklist: IPv6 committed, uids 1, rules 4")}));
    for (const Family& family : {v4, v6}) {
        EXPECT_EQ(listingOf(family), oneLeafData(family, "30001", {"30001"})) << family.name;
    }
    EXPECT_FALSE(replaceLockHeld());
}

INSTANTIATE_TEST_SUITE_P(Backends, Races, ::testing::ValuesIn(realBackends()), backendName);

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<std::tuple<Backend, Case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HungCommit,
                         ::testing::Combine(::testing::ValuesIn(realBackends()), ::testing::ValuesIn(kHangCases)),
                         caseName<HangCase>);
INSTANTIATE_TEST_SUITE_P(Cases, StaleReferenced,
                         ::testing::Combine(::testing::ValuesIn(realBackends()), ::testing::ValuesIn(kReferrers)),
                         caseName<Referrer>);

}  // namespace
}  // namespace zuv_test
