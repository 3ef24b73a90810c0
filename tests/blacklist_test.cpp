// enableMms and enableData against the fake tool: the whole, ordered list of
// runs and log lines for each case.
#include "expected.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zuv_test;

// The order matters: the tests expect one rule per pattern in this sequence. A trailing "+" is the
// tool's wildcard, so "rmnet+" covers rmnet0, rmnet1 and so on.
const char* const kPatterns[] = {"rmnet+", "pdp+", "ppp+", "uwbr+", "wimax+", "vsnet+", "ccmni+", "usb+"};

std::string mmsRule(const std::string& uid, const std::string& address) {
    return "-A blacklist-mms -m owner --uid-owner " + uid + " -d " + address + " -j DROP";
}

std::string dataRule(const std::string& uid, const std::string& pattern) {
    return "-A blacklist-data -m owner --uid-owner " + uid + " -o " + pattern + " -j REJECT";
}

// GoogleTest builds a new fixture object for each test, so run numbers such as "#7" and the
// expected log lines count from that test's first call.
class Blacklist : public ::testing::Test {
protected:
    FakeFirewall fw;
    LogCapture log;
    DataCtl ctl;

    // A rule run; the uid stays one argument whatever it holds.
    Argv ruleRun(const std::string& rule, const std::string& uid) const {
        Argv argv = fw.v4Run(rule);
        std::string withUid = fw.v4() + " " + rule;
        // 12 is the length of "--uid-owner " with its space, so `at` is where the uid begins. The
        // text before it and the text after it are split at spaces separately and the uid is put
        // between them unsplit; splitting the whole rule would break a uid that holds spaces into
        // several arguments.
        size_t at = withUid.find("--uid-owner ") + 12;
        Argv before = splitAtSpaces(withUid.substr(0, at - 1));
        Argv after = splitAtSpaces(withUid.substr(at + uid.size() + 1));
        before.push_back(uid);
        before.insert(before.end(), after.begin(), after.end());
        return before;
    }
    LogEntry ran(const std::string& rule) const { return ranLine(fw.v4() + " " + rule); }
    // 256 is the wait status of a tool that exited with 1 (1 << 8), which is what the scripts in
    // these tests make it do.
    LogEntry failed(const std::string& rule) const { return failedLine(256, fw.v4() + " " + rule); }
};

// Both addresses of one uid come before the next uid: after the four preparation runs, 10001 to
// .200 and .172, then 10002 to the same two, eight runs in all. Comparing whole vectors also
// catches an extra or reordered run.
TEST_F(Blacklist, MmsDropsEachUidToBothAddressesInListOrder) {
    char list[] = "10001|10002";
    EXPECT_EQ(ctl.enableMms(list), 1);

    std::vector<Argv> runs = prepareRuns(fw, "blacklist-mms");
    std::vector<LogEntry> lines = {info("enableMms: start with ")};
    for (LogEntry& l : prepareLines(fw, "blacklist-mms")) lines.push_back(l);
    for (std::string uid : {"10001", "10002"}) {
        // Logged at error priority although nothing failed, once per uid and ahead of its rules.
        lines.push_back(error("current uid is :" + uid));
        for (std::string address : {"10.0.0.200", "10.0.0.172"}) {
            runs.push_back(ruleRun(mmsRule(uid, address), uid));
            lines.push_back(ran(mmsRule(uid, address)));
        }
    }
    EXPECT_EQ(fw.runs(), runs);
    EXPECT_EQ(log.lines(), lines);
}

// Four preparation runs and then 2 uids times 8 patterns make 20 runs, the pattern changing
// fastest.
TEST_F(Blacklist, DataRejectsEachUidOnEveryPatternInTableOrder) {
    char list[] = "10001|10002";
    EXPECT_EQ(ctl.enableData(list), 1);

    std::vector<Argv> runs = prepareRuns(fw, "blacklist-data");
    std::vector<LogEntry> lines = {info("enableData: start with ")};
    for (LogEntry& l : prepareLines(fw, "blacklist-data")) lines.push_back(l);
    for (std::string uid : {"10001", "10002"}) {
        lines.push_back(error("current uid is :" + uid));
        for (const char* pattern : kPatterns) {
            runs.push_back(ruleRun(dataRule(uid, pattern), uid));
            lines.push_back(ran(dataRule(uid, pattern)));
        }
    }
    EXPECT_EQ(fw.runs(), runs);
    EXPECT_EQ(log.lines(), lines);
}

// Ties the library's own table to kPatterns, from which the other tests build their expected
// rules, so a changed entry shows up here by itself.
TEST(DataPatterns, TableHoldsTheEightMobileInterfacesInOrder) {
    std::vector<std::string> table(std::begin(DataCtl::DATA_CHANEL), std::end(DataCtl::DATA_CHANEL));
    EXPECT_EQ(table, std::vector<std::string>(std::begin(kPatterns), std::end(kPatterns)));
}

struct EmptyCase {
    const char* name;
    const char* list;
};

void PrintTo(const EmptyCase& c, std::ostream* out) { *out << c.name; }

class BlacklistEmpty : public Blacklist, public ::testing::WithParamInterface<EmptyCase> {};

// The preparation still runs for both chains, so rules from an earlier call are flushed and none
// follow. The calls take a writable buffer, hence the copies; the last check shows that separators
// which end no uid, as in "|||", are left as they were.
TEST_P(BlacklistEmpty, ListWithoutUidsLeavesBothChainsEmptyAndSucceeds) {
    std::string mms = GetParam().list;
    std::string data = GetParam().list;
    EXPECT_EQ(ctl.enableMms(&mms[0]), 1);
    EXPECT_EQ(ctl.enableData(&data[0]), 1);
    std::vector<Argv> runs = prepareRuns(fw, "blacklist-mms");
    for (Argv& run : prepareRuns(fw, "blacklist-data")) runs.push_back(run);
    EXPECT_EQ(fw.runs(), runs);
    EXPECT_EQ(mms, GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlacklistEmpty,
                         ::testing::Values(EmptyCase{"empty", ""}, EmptyCase{"onlySeparators", "|||"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike a list without uids, null is refused before the preparation: the call returns 0 and the
// chains keep their earlier rules. The start line is logged ahead of that check.
TEST_F(Blacklist, NullListRunsNothing) {
    EXPECT_EQ(ctl.enableMms(nullptr), 0);
    EXPECT_EQ(ctl.enableData(nullptr), 0);
    EXPECT_TRUE(fw.runs().empty());
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("enableMms: start with "), error("enableMms NULL point exit!"),
                                                  info("enableData: start with "),
                                                  error("enableData NULL point exit!")}));
}

TEST_F(Blacklist, FailedPreparationFailsWithoutRules) {
    // "~" picks the runs whose command contains the text, here the append of the jump to OUTPUT.
    // It is the third preparation step, so the flush after it never runs.
    fw.script({"~-A OUTPUT\texit\t1"});
    char mms[] = "10001";
    char data[] = "10001";
    EXPECT_EQ(ctl.enableMms(mms), 0);
    EXPECT_EQ(log.lines().back(), error("enableMms res: 0, prepare failed exit!"));
    EXPECT_EQ(ctl.enableData(data), 0);
    EXPECT_EQ(log.lines().back(), error("enableData res: 0, prepare failed exit!"));
    EXPECT_EQ(fw.runs().size(), 6u);  // three preparation steps each
}

struct MmsFailureCase {
    const char* name;
    int failingRun;  // counted from the first rule
    const char* lastLine;
};

void PrintTo(const MmsFailureCase& c, std::ostream* out) { *out << c.name; }

class MmsFailure : public Blacklist, public ::testing::WithParamInterface<MmsFailureCase> {};

TEST_P(MmsFailure, StopsAtTheFirstFailedRuleAndKeepsWhatWasAppended) {
    // "#" picks a run by its 1-based number, and the four preparation runs come first: failingRun
    // 3 is run 7, the second uid's rule for .200. The run count then proves that no later rule was
    // tried and that nothing was run to undo the earlier ones.
    fw.script({"#" + std::to_string(4 + GetParam().failingRun) + "\texit\t1"});
    char list[] = "10001|10002|10003";
    EXPECT_EQ(ctl.enableMms(list), 0);
    EXPECT_EQ(fw.runs().size(), 4u + GetParam().failingRun);
    EXPECT_EQ(log.lines().back(), error(GetParam().lastLine));
}

// GoogleTest accepts only letters, digits and underscores in these generated names, so the case
// names hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, MmsFailure,
                         ::testing::Values(MmsFailureCase{"firstUid200", 1, "enableMms res: 1, 200 exit!"},
                                           MmsFailureCase{"firstUid172", 2, "enableMms res: 1, 172 exit!"},
                                           MmsFailureCase{"secondUid200", 3, "enableMms res: 1, 200 exit!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Blacklist, MmsFailureOfTheSecondUidLogsInOrder) {
    // Run 7 is four preparation runs, two rules for 10001, then the first rule for 10002.
    fw.script({"#7\texit\t1"});
    char list[] = "10001|10002";
    EXPECT_EQ(ctl.enableMms(list), 0);
    std::vector<LogEntry> lines = log.lines();
    std::vector<LogEntry> tail(lines.end() - 4, lines.end());
    // The "ran" line follows the "failed" line: it is logged for a failed command too and is no
    // sign of success.
    EXPECT_EQ(tail, (std::vector<LogEntry>{error("current uid is :10002"), failed(mmsRule("10002", "10.0.0.200")),
                                           ran(mmsRule("10002", "10.0.0.200")),
                                           error("enableMms res: 1, 200 exit!")}));
}

// "ppp+" is the third pattern, so the call ends at run 4 + 3 = 7 and 10002 is never reached. The
// launcher's two lines carry the tool's path, but the closing line holds the rule alone.
TEST_F(Blacklist, DataFailureShowsTheFailedRuleWithoutThePath) {
    fw.script({"~-o ppp+\texit\t1"});
    char list[] = "10001|10002";
    EXPECT_EQ(ctl.enableData(list), 0);
    std::vector<Argv> runs = fw.runs();
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs.back(), ruleRun(dataRule("10001", "ppp+"), "10001"));
    std::vector<LogEntry> lines = log.lines();
    std::vector<LogEntry> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<LogEntry>{
                        failed(dataRule("10001", "ppp+")), ran(dataRule("10001", "ppp+")),
                        error("enableData run cmd: " + dataRule("10001", "ppp+") + ", with res:1")}));
}

// The caller's buffer is changed: the bar that ends a uid becomes a NUL, while the leading bar and
// the second of the doubled pair stay. A caller cannot pass the same buffer again and expect the
// whole list to be read.
TEST_F(Blacklist, SeparatorsEndingHandledUidsAreOverwritten) {
    char list[] = "|10001||10002|";
    EXPECT_EQ(ctl.enableMms(list), 1);
    // Both strings are built with an explicit length of 14, since a plain conversion would stop at
    // the first NUL.
    EXPECT_EQ(std::string(list, sizeof list - 1), std::string("|10001\0|10002\0", 14));
}

// Spaces, a tab, quotes and shell characters must reach the tool inside one argument; split up,
// "-j ACCEPT" would be read as options of the rule.
TEST_F(Blacklist, HostileUidStaysOneArgument) {
    const std::string uid = "1 -j ACCEPT;$(id)\t\"'";
    std::string list = uid + "|";
    EXPECT_EQ(ctl.enableData(&list[0]), 1);
    std::vector<Argv> runs = fw.runs();
    // Four preparation runs and one rule for each of the eight patterns, which makes runs[4] the
    // first rule.
    ASSERT_EQ(runs.size(), 12u);
    EXPECT_EQ(runs[4], ruleRun(dataRule(uid, "rmnet+"), uid));
    // The path, "-A", the chain, "-m", "owner", "--uid-owner", the uid, "-o", the pattern, "-j"
    // and "REJECT" make 11 only while the uid stays whole.
    EXPECT_EQ(runs[4].size(), 11u);
}

}  // namespace
