// enableMms and enableData with the launcher recorded in-process: the whole,
// ordered list of runs and log lines for each case.
#include "expected_runs.h"
#include "launch_recorder.h"
#include "log_capture.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zuv_test;

// Where the launcher is recorded the library runs the built-in path.
const ExpectedRuns v4(kIptables);

// Fixture shared by the cases below. GoogleTest builds a new one for each test, so recorded runs,
// scripted answers and log lines start afresh. Members are destroyed in reverse order, so the
// recorder and the log capture are set up before ctl and outlive it.
class Blacklist : public ::testing::Test {
protected:
    // A run with no scripted answer counts as a success, so a test scripts only the runs that must
    // fail.
    LaunchRecorder launcher;
    LogCapture log;
    DataCtl ctl;
};

TEST_F(Blacklist, MmsDropsEachUidToBothAddressesInListOrder) {
    // A writable array, not a literal, because the call writes NULs into the list it is given.
    char list[] = "10001|10002";
    EXPECT_EQ(ctl.enableMms(list), 1);

    const std::string p = "/system/bin/iptables";
    // Written out in full, so this case also holds the command text that the v4 helper builds for
    // the other tests. The four preparation runs carry "-w" and the rule runs do not. Deleting the
    // jump before appending it keeps repeated calls from stacking jumps in OUTPUT, and the flush
    // comes before the first rule so that old rules do not survive.
    EXPECT_EQ(launcher.runs(),
              (std::vector<Argv>{
                  {p, "-w", "-N", "blacklist-mms"},
                  {p, "-w", "-D", "OUTPUT", "-j", "blacklist-mms"},
                  {p, "-w", "-A", "OUTPUT", "-j", "blacklist-mms"},
                  {p, "-w", "-F", "blacklist-mms"},
                  {p, "-A", "blacklist-mms", "-m", "owner", "--uid-owner", "10001", "-d", "10.0.0.200", "-j", "DROP"},
                  {p, "-A", "blacklist-mms", "-m", "owner", "--uid-owner", "10001", "-d", "10.0.0.172", "-j", "DROP"},
                  {p, "-A", "blacklist-mms", "-m", "owner", "--uid-owner", "10002", "-d", "10.0.0.200", "-j", "DROP"},
                  {p, "-A", "blacklist-mms", "-m", "owner", "--uid-owner", "10002", "-d", "10.0.0.172", "-j", "DROP"},
              }));
    // Priority 4 is Android's info level and 6 is error. Create and delete each log a result line
    // after their run; the append and the flush log only the run itself. That makes seven lines
    // before the first uid, then three for each uid, so 13 for this list.
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogEntry>{
            {4, "enableMms: start with "},
            {4, "runIptablesCmd /system/bin/iptables -w -N blacklist-mms"},
            {6, "prepare add res: 0"},
            {4, "runIptablesCmd /system/bin/iptables -w -D OUTPUT -j blacklist-mms"},
            {6, "prepare remove res: 0"},
            {4, "runIptablesCmd /system/bin/iptables -w -A OUTPUT -j blacklist-mms"},
            {4, "runIptablesCmd /system/bin/iptables -w -F blacklist-mms"},
            {6, "current uid is :10001"},
            {4, "runIptablesCmd /system/bin/iptables -A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.200 -j DROP"},
            {4, "runIptablesCmd /system/bin/iptables -A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.172 -j DROP"},
            {6, "current uid is :10002"},
            {4, "runIptablesCmd /system/bin/iptables -A blacklist-mms -m owner --uid-owner 10002 -d 10.0.0.200 -j DROP"},
            {4, "runIptablesCmd /system/bin/iptables -A blacklist-mms -m owner --uid-owner 10002 -d 10.0.0.172 -j DROP"},
        }));
}

// Every call after the first finds its chain in place: the failed create is
// logged and passed, and every rule is appended.
TEST_F(Blacklist, MmsOnAnExistingChainAppendsEveryRule) {
    // Exit code 1 is how the tool answers a create for a chain that already exists. Only this
    // exact argument vector fails; the later runs still succeed.
    launcher.answer({kIptables, "-w", "-N", "blacklist-mms"}, exitsWith(1));
    char list[] = "10001";
    EXPECT_EQ(ctl.enableMms(list), 1);

    // The same runs as on a fresh chain: a failed create neither ends the preparation nor skips
    // the flush, which is what empties the chain of an earlier call's rules.
    EXPECT_EQ(launcher.runs(), v4.preparedThen("blacklist-mms", {v4.mmsRun("10001", "10.0.0.200"),
                                                                 v4.mmsRun("10001", "10.0.0.172")}));
    // The failure line comes before the line naming the run. Its status is the raw wait status, 1
    // << 8 = 256, while res is the plain 1 that "prepare add res" repeats.
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogEntry>{
            {4, "enableMms: start with "},
            {6, "runIptablesCmd(): res=1 status=256 failed /system/bin/iptables -w -N blacklist-mms"},
            {4, "runIptablesCmd /system/bin/iptables -w -N blacklist-mms"},
            {6, "prepare add res: 1"},
            {4, "runIptablesCmd /system/bin/iptables -w -D OUTPUT -j blacklist-mms"},
            {6, "prepare remove res: 0"},
            {4, "runIptablesCmd /system/bin/iptables -w -A OUTPUT -j blacklist-mms"},
            {4, "runIptablesCmd /system/bin/iptables -w -F blacklist-mms"},
            {6, "current uid is :10001"},
            {4, "runIptablesCmd /system/bin/iptables -A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.200 -j DROP"},
            {4, "runIptablesCmd /system/bin/iptables -A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.172 -j DROP"},
        }));
}

TEST_F(Blacklist, DataRejectsEachUidOnEveryPatternInTableOrder) {
    char list[] = "10001|10002";
    EXPECT_EQ(ctl.enableData(list), 1);

    // The uid is the outer loop and the interface pattern the inner one: two uids times eight
    // patterns give 16 rule runs after the four of the preparation.
    EXPECT_EQ(launcher.runs(),
              v4.preparedThen("blacklist-data",
                              {v4.dataRun("10001", "rmnet+"), v4.dataRun("10001", "pdp+"), v4.dataRun("10001", "ppp+"),
                               v4.dataRun("10001", "uwbr+"), v4.dataRun("10001", "wimax+"),
                               v4.dataRun("10001", "vsnet+"), v4.dataRun("10001", "ccmni+"),
                               v4.dataRun("10001", "usb+"), v4.dataRun("10002", "rmnet+"), v4.dataRun("10002", "pdp+"),
                               v4.dataRun("10002", "ppp+"), v4.dataRun("10002", "uwbr+"), v4.dataRun("10002", "wimax+"),
                               v4.dataRun("10002", "vsnet+"), v4.dataRun("10002", "ccmni+"),
                               v4.dataRun("10002", "usb+")}));
    // The common start of each rule as logged, without the tool's path, which v4.ran puts in
    // front. Each uid adds nine lines here: one naming it and eight for its rules.
    const std::string rule = "-A blacklist-data -m owner --uid-owner ";
    EXPECT_EQ(log.lines(),
              (std::vector<LogEntry>{
                  info("enableData: start with "),
                  v4.ran("-w -N blacklist-data"),
                  error("prepare add res: 0"),
                  v4.ran("-w -D OUTPUT -j blacklist-data"),
                  error("prepare remove res: 0"),
                  v4.ran("-w -A OUTPUT -j blacklist-data"),
                  v4.ran("-w -F blacklist-data"),
                  error("current uid is :10001"),
                  v4.ran(rule + "10001 -o rmnet+ -j REJECT"),
                  v4.ran(rule + "10001 -o pdp+ -j REJECT"),
                  v4.ran(rule + "10001 -o ppp+ -j REJECT"),
                  v4.ran(rule + "10001 -o uwbr+ -j REJECT"),
                  v4.ran(rule + "10001 -o wimax+ -j REJECT"),
                  v4.ran(rule + "10001 -o vsnet+ -j REJECT"),
                  v4.ran(rule + "10001 -o ccmni+ -j REJECT"),
                  v4.ran(rule + "10001 -o usb+ -j REJECT"),
                  error("current uid is :10002"),
                  v4.ran(rule + "10002 -o rmnet+ -j REJECT"),
                  v4.ran(rule + "10002 -o pdp+ -j REJECT"),
                  v4.ran(rule + "10002 -o ppp+ -j REJECT"),
                  v4.ran(rule + "10002 -o uwbr+ -j REJECT"),
                  v4.ran(rule + "10002 -o wimax+ -j REJECT"),
                  v4.ran(rule + "10002 -o vsnet+ -j REJECT"),
                  v4.ran(rule + "10002 -o ccmni+ -j REJECT"),
                  v4.ran(rule + "10002 -o usb+ -j REJECT"),
              }));
}

TEST(DataPatterns, TableHoldsTheEightMobileInterfacesInOrder) {
    // Copies the whole array, so an added, dropped or moved pattern fails here. The order matters
    // to the other tests too: DataFailure counts on "ppp+" being third.
    std::vector<std::string> table(std::begin(DataCtl::DATA_CHANEL), std::end(DataCtl::DATA_CHANEL));
    EXPECT_EQ(table,
              (std::vector<std::string>{"rmnet+", "pdp+", "ppp+", "uwbr+", "wimax+", "vsnet+", "ccmni+", "usb+"}));
}

// A list that holds no uid, with the name its test goes by.
struct EmptyCase {
    const char* name;
    const char* list;
};

// GoogleTest finds this by argument-dependent lookup and shows the case by name; without it a
// failure would print the struct's raw bytes.
void PrintTo(const EmptyCase& c, std::ostream* out) { *out << c.name; }

// Blacklist already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BlacklistEmpty : public Blacklist, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(BlacklistEmpty, ListWithoutUidsLeavesBothChainsEmptyAndSucceeds) {
    std::string mms = GetParam().list;
    std::string data = GetParam().list;
    // For the empty list, &mms[0] is the string's own terminator, so the call gets a valid empty C
    // string rather than a null pointer.
    EXPECT_EQ(ctl.enableMms(&mms[0]), 1);
    EXPECT_EQ(ctl.enableData(&data[0]), 1);
    // The second preparation stands where rules would go: eight runs in all and no rule. A
    // blacklist without uids is thus a way to clear the chain, and it counts as success.
    EXPECT_EQ(launcher.runs(), v4.preparedThen("blacklist-mms", v4.prepareRuns("blacklist-data")));
    // No uid ended at any of these separators, so "|||" comes back unchanged.
    EXPECT_EQ(mms, GetParam().list);
}

// The lambda turns the case name into the test name's suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, BlacklistEmpty,
                         ::testing::Values(EmptyCase{"empty", ""}, EmptyCase{"onlySeparators", "|||"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Null is told apart from an empty list: it returns 0 and leaves the chains as they were, where an
// empty list returns 1 after flushing them. The start line is logged before the null check.
TEST_F(Blacklist, NullListRunsNothing) {
    EXPECT_EQ(ctl.enableMms(nullptr), 0);
    EXPECT_EQ(ctl.enableData(nullptr), 0);
    EXPECT_TRUE(launcher.runs().empty());
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("enableMms: start with "), error("enableMms NULL point exit!"),
                                                  info("enableData: start with "),
                                                  error("enableData NULL point exit!")}));
}

TEST_F(Blacklist, FailedPreparationFailsWithoutRules) {
    // Appending the jump is the step whose failure ends the preparation, unlike the create, whose
    // failure is passed over.
    launcher.answer({kIptables, "-w", "-A", "OUTPUT", "-j", "blacklist-mms"}, exitsWith(1));
    launcher.answer({kIptables, "-w", "-A", "OUTPUT", "-j", "blacklist-data"}, exitsWith(1));
    char mms[] = "10001";
    char data[] = "10001";
    EXPECT_EQ(ctl.enableMms(mms), 0);
    // Checked before the next call, because the log keeps growing across both. The line says res 0
    // although the tool exited with 1.
    EXPECT_EQ(log.lines().back(), error("enableMms res: 0, prepare failed exit!"));
    EXPECT_EQ(ctl.enableData(data), 0);
    EXPECT_EQ(log.lines().back(), error("enableData res: 0, prepare failed exit!"));
    // Three runs for each chain: after the failed append neither the flush nor any rule is tried.
    // The failed mms call has no effect on the data call that follows.
    EXPECT_EQ(launcher.runs(), (std::vector<Argv>{{kIptables, "-w", "-N", "blacklist-mms"},
                                                  {kIptables, "-w", "-D", "OUTPUT", "-j", "blacklist-mms"},
                                                  {kIptables, "-w", "-A", "OUTPUT", "-j", "blacklist-mms"},
                                                  {kIptables, "-w", "-N", "blacklist-data"},
                                                  {kIptables, "-w", "-D", "OUTPUT", "-j", "blacklist-data"},
                                                  {kIptables, "-w", "-A", "OUTPUT", "-j", "blacklist-data"}}));
}

struct MmsFailureCase {
    const char* name;
    // The one run answered with exit code 1. It must equal the last entry of rules, since nothing
    // may run after it.
    Argv failing;
    std::vector<Argv> rules;  // the rule runs made, the failed one last
    // Names the address by its last number but not the uid, so firstUid200 and secondUid200 expect
    // the same line; only their runs tell them apart.
    const char* lastLine;
};

void PrintTo(const MmsFailureCase& c, std::ostream* out) { *out << c.name; }

class MmsFailure : public Blacklist, public ::testing::WithParamInterface<MmsFailureCase> {};

TEST_P(MmsFailure, StopsAtTheFirstFailedRuleAndKeepsWhatWasAppended) {
    launcher.answer(GetParam().failing, exitsWith(1));
    char list[] = "10001|10002|10003";
    EXPECT_EQ(ctl.enableMms(list), 0);
    // Comparing the whole list also shows that nothing is undone: no flush or delete follows the
    // failure, and the third uid is never reached.
    EXPECT_EQ(launcher.runs(), v4.preparedThen("blacklist-mms", GetParam().rules));
    EXPECT_EQ(log.lines().back(), error(GetParam().lastLine));
}

// In secondUid200 the first uid's two rules go through and the second uid's first one fails, which
// makes three rule runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, MmsFailure,
    ::testing::Values(MmsFailureCase{"firstUid200",
                                     v4.mmsRun("10001", "10.0.0.200"),
                                     {v4.mmsRun("10001", "10.0.0.200")},
                                     "enableMms res: 1, 200 exit!"},
                      MmsFailureCase{"firstUid172",
                                     v4.mmsRun("10001", "10.0.0.172"),
                                     {v4.mmsRun("10001", "10.0.0.200"), v4.mmsRun("10001", "10.0.0.172")},
                                     "enableMms res: 1, 172 exit!"},
                      MmsFailureCase{"secondUid200",
                                     v4.mmsRun("10002", "10.0.0.200"),
                                     {v4.mmsRun("10001", "10.0.0.200"), v4.mmsRun("10001", "10.0.0.172"),
                                      v4.mmsRun("10002", "10.0.0.200")},
                                     "enableMms res: 1, 200 exit!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Blacklist, MmsFailureOfTheSecondUidLogsInOrder) {
    launcher.answer(v4.mmsRun("10002", "10.0.0.200"), exitsWith(1));
    char list[] = "10001|10002";
    EXPECT_EQ(ctl.enableMms(list), 0);
    std::vector<LogEntry> lines = log.lines();
    // Stops the test when there are fewer than four lines, since lines.end() - 4 would then point
    // before the start.
    ASSERT_GE(lines.size(), 4u);
    std::vector<LogEntry> tail(lines.end() - 4, lines.end());
    // The order for a failed rule: the uid, the runner's failure line, the run line, and last the
    // call's own verdict.
    EXPECT_EQ(tail,
              (std::vector<LogEntry>{
                  error("current uid is :10002"),
                  error("runIptablesCmd(): res=1 status=256 failed /system/bin/iptables -A blacklist-mms -m owner "
                        "--uid-owner 10002 -d 10.0.0.200 -j DROP"),
                  info("runIptablesCmd /system/bin/iptables -A blacklist-mms -m owner --uid-owner 10002 -d 10.0.0.200 "
                       "-j DROP"),
                  error("enableMms res: 1, 200 exit!")}));
}

// One way for a rule run to go wrong. All of them must reach the caller as the same res:1; only
// the status in the runner's line differs.
struct DataFailureCase {
    const char* name;
    RunOutcome outcome;
    int status;  // as the runner's failure line shows it
};

void PrintTo(const DataFailureCase& c, std::ostream* out) { *out << c.name; }

class DataFailure : public Blacklist, public ::testing::WithParamInterface<DataFailureCase> {};

TEST_P(DataFailure, ShowsTheFailedRuleWithoutThePath) {
    // "ppp+" is third in the table, so two rules pass first. The failure then skips the other five
    // patterns of this uid and the whole of the second uid.
    launcher.answer(v4.dataRun("10001", "ppp+"), GetParam().outcome);
    char list[] = "10001|10002";
    EXPECT_EQ(ctl.enableData(list), 0);
    EXPECT_EQ(launcher.runs(), v4.preparedThen("blacklist-data", {v4.dataRun("10001", "rmnet+"),
                                                                  v4.dataRun("10001", "pdp+"),
                                                                  v4.dataRun("10001", "ppp+")}));
    std::vector<LogEntry> lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    std::vector<LogEntry> tail(lines.end() - 3, lines.end());
    // The runner's two lines carry the tool's path, while enableData's own line starts at "-A".
    EXPECT_EQ(tail, (std::vector<LogEntry>{
                        v4.failed(GetParam().status, "-A blacklist-data -m owner --uid-owner 10001 -o ppp+ -j REJECT"),
                        v4.ran("-A blacklist-data -m owner --uid-owner 10001 -o ppp+ -j REJECT"),
                        error("enableData run cmd: -A blacklist-data -m owner --uid-owner 10001 -o ppp+ -j REJECT, "
                              "with res:1")}));
}

// An exit code sits in the high byte of a wait status: 1 gives 256 and 255 gives 255 * 256 =
// 65280. A signal number sits in the low bits, so signal 9 shows as 9. A launch that never started
// shows status 0 and still counts as failed.
INSTANTIATE_TEST_SUITE_P(Cases, DataFailure,
                         ::testing::Values(DataFailureCase{"exits1", exitsWith(1), 256},
                                           DataFailureCase{"exits255", exitsWith(255), 65280},
                                           DataFailureCase{"killed", killedBy(9), 9},
                                           DataFailureCase{"notStarted", notStarted(), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Blacklist, SeparatorsEndingHandledUidsAreOverwritten) {
    char list[] = "|10001||10002|";
    EXPECT_EQ(ctl.enableMms(list), 1);
    // Only the separators at offsets 6 and 13, which end the two uids, become NUL; those at 0 and
    // 7 end nothing and stay. The explicit length 14 is needed because a string built from the
    // literal alone would stop at the first NUL.
    EXPECT_EQ(std::string(list, sizeof list - 1), std::string("|10001\0|10002\0", 14));
}

TEST_F(Blacklist, HostileUidStaysOneArgument) {
    // Holds a space, a semicolon, a command substitution, a tab and both quotes, which a shell
    // would split or expand. The only character the list itself gives meaning to is "|".
    const std::string uid = "1 -j ACCEPT;$(id)\t\"'";
    std::string list = uid + "|";
    EXPECT_EQ(ctl.enableData(&list[0]), 1);
    EXPECT_EQ(launcher.runs(),
              v4.preparedThen("blacklist-data",
                              {v4.dataRun(uid, "rmnet+"), v4.dataRun(uid, "pdp+"), v4.dataRun(uid, "ppp+"),
                               v4.dataRun(uid, "uwbr+"), v4.dataRun(uid, "wimax+"), v4.dataRun(uid, "vsnet+"),
                               v4.dataRun(uid, "ccmni+"), v4.dataRun(uid, "usb+")}));
    // Runs 0 to 3 are the preparation, so index 4 is the first rule. It is spelled out here to
    // show the uid as a single element, whatever the v4 helper does.
    EXPECT_EQ(launcher.runs()[4],
              (Argv{"/system/bin/iptables", "-A", "blacklist-data", "-m", "owner", "--uid-owner",
                    "1 -j ACCEPT;$(id)\t\"'", "-o", "rmnet+", "-j", "REJECT"}));
}

}  // namespace
