// Uid lists a caller should never send, and lists far larger than any device
// has: each uid reaches the tool as exactly one argument at its place, intact,
// and changes nothing beyond what that argument itself names; failures are
// told as failures.
#include "expected_runs.h"
#include "fake_firewall.h"
#include "hostile_uids.h"
#include "launcher_traits.h"
#include "library_settings.h"
#include "netns.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zuv_test;

const char* const kAddresses[] = {"10.0.0.200", "10.0.0.172"};

std::string joinedArgv(const Argv& argv) {
    std::string text;
    for (size_t i = 0; i < argv.size(); ++i) text += (i ? " " : "") + argv[i];
    return text;
}

// Every rule run one uid gets from enableMms or enableData, in order.
std::vector<Argv> ruleRuns(const std::string& tool, bool mms, const std::string& uid) {
    const ExpectedRuns expected(tool);
    std::vector<Argv> runs;
    if (mms) {
        for (const char* address : kAddresses) runs.push_back(expected.mmsRun(uid, address));
    } else {
        for (const std::string& pattern : DataCtl::DATA_CHANEL) runs.push_back(expected.dataRun(uid, pattern));
    }
    return runs;
}

// ---- Against the fake tool: the exact argument vectors and log lines ----

class HostileOnFake : public ::testing::TestWithParam<HostileUid> {
protected:
    FakeFirewall fw;
    LogCapture log;
    DataCtl ctl;

    void expectOneUidCall(bool mms) {
        const std::string& uid = GetParam().uid;
        const std::string chain = mms ? "blacklist-mms" : "blacklist-data";
        std::string list = "|" + uid + "|";
        EXPECT_EQ(mms ? ctl.enableMms(&list[0]) : ctl.enableData(&list[0]), 1);

        std::vector<Argv> runs = ExpectedRuns(fw.v4()).prepareRuns(chain);
        std::vector<LogEntry> lines = {info(std::string(mms ? "enableMms" : "enableData") + ": start with ")};
        for (const LogEntry& line : ExpectedRuns(fw.v4()).prepareLines(chain)) lines.push_back(line);
        lines.push_back(error("current uid is :" + uid));
        for (const Argv& rule : ruleRuns(fw.v4(), mms, uid)) {
            runs.push_back(rule);
            lines.push_back(ranLine(joinedArgv(rule)));
        }
        EXPECT_EQ(fw.runs(), runs);
        EXPECT_EQ(log.lines(), lines);
        // Only the separator that ended the uid was overwritten.
        EXPECT_EQ(list, "|" + uid + std::string(1, '\0'));
    }
};

TEST_P(HostileOnFake, MmsUidStaysOneArgumentAtItsPlace) { expectOneUidCall(true); }
TEST_P(HostileOnFake, DataUidStaysOneArgumentAtItsPlace) { expectOneUidCall(false); }

INSTANTIATE_TEST_SUITE_P(Uids, HostileOnFake, ::testing::ValuesIn(hostileUids()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Against the real tools in a private namespace ----

struct RealCase {
    HostileUid hostile;
    Backend backend;
    bool mms;
};

void PrintTo(const RealCase& c, std::ostream* out) { *out << c.hostile.name; }

std::vector<RealCase> realCases() {
    std::vector<RealCase> cases;
    for (const Backend& backend : realBackends()) {
        for (bool mms : {false, true}) {
            for (const HostileUid& hostile : hostileUids()) cases.push_back({hostile, backend, mms});
        }
    }
    return cases;
}

std::vector<std::string> linesOf(const std::vector<std::string>& listing, const std::string& chain, bool keep) {
    std::vector<std::string> picked;
    for (const std::string& line : listing) {
        if ((line.rfind("-A " + chain + " ", 0) == 0) == keep) picked.push_back(line);
    }
    return picked;
}

class HostileOnRealTool : public ::testing::TestWithParam<RealCase> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        tools.tools(GetParam().backend);
        inside = std::make_unique<InsideNamespace>(ns);
        ASSERT_TRUE(inside->ok());
        // Someone else's chain and rule, and both blacklists holding a uid.
        // The chain under test is made last, so that its jump is already at
        // the end of OUTPUT where every preparation puts it.
        for (const char* args : {"-N keep-me", "-A keep-me -p tcp --dport 7 -j RETURN",
                                        "-A OUTPUT -p udp --dport 9 -j ACCEPT", "-A OUTPUT -j keep-me"}) {
            std::vector<std::string> argv = {tool(), "-w"};
            for (const std::string& arg : splitAtSpaces(args)) argv.push_back(arg);
            ASSERT_EQ(runProgram(argv).exitCode, 0) << args;
        }
        std::string other = "10007";
        std::string mine = "10008";
        ASSERT_EQ(GetParam().mms ? ctl.enableData(&other[0]) : ctl.enableMms(&other[0]), 1);
        ASSERT_EQ(GetParam().mms ? ctl.enableMms(&mine[0]) : ctl.enableData(&mine[0]), 1);
        log.clear();
    }

    void TearDown() override { inside.reset(); }

    const std::string& tool() const { return GetParam().backend.ipv4.tool; }
    std::string chain() const { return GetParam().mms ? "blacklist-mms" : "blacklist-data"; }

    LogCapture log;
    PrivateToolLock lock;
    NetNamespace ns;
    std::unique_ptr<InsideNamespace> inside;
    LibrarySettings tools;
    DataCtl ctl;
};

TEST_P(HostileOnRealTool, RefusedOrMatchesOnlyThatUidNothingElseChanges) {
    const HostileUid& hostile = GetParam().hostile;
    const bool mms = GetParam().mms;
    std::vector<std::string> before = listRules(tool());

    std::string list = hostile.uid;
    int result = mms ? ctl.enableMms(&list[0]) : ctl.enableData(&list[0]);
    std::vector<std::string> after = listRules(tool());

    // Everything outside the chain under test is exactly as it was.
    EXPECT_EQ(linesOf(after, chain(), false), linesOf(before, chain(), false));

    std::vector<std::string> expectedRules;
    if (!hostile.toolReadsAs.empty()) {
        const std::string owner = " -m owner --uid-owner " + hostile.toolReadsAs;
        if (mms) {
            for (const char* address : kAddresses) {
                expectedRules.push_back("-A blacklist-mms -d " + std::string(address) + "/32" + owner + " -j DROP");
            }
        } else {
            for (const std::string& pattern : DataCtl::DATA_CHANEL) {
                expectedRules.push_back("-A blacklist-data -o " + pattern + owner +
                                        " -j REJECT --reject-with icmp-port-unreachable");
            }
        }
    }
    EXPECT_EQ(linesOf(after, chain(), true), expectedRules);

    if (hostile.toolReadsAs.empty()) {
        // Refused at the first rule; the call says so and stops there.
        EXPECT_EQ(result, 0);
        const Argv first = ruleRuns(tool(), mms, hostile.uid)[0];
        const std::string firstRule = joinedArgv(Argv(first.begin() + 1, first.end()));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(),
                  error(mms ? "enableMms res: 1, 200 exit!" : "enableData run cmd: " + firstRule + ", with res:1"));
    } else {
        EXPECT_EQ(result, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Uids, HostileOnRealTool, ::testing::ValuesIn(realCases()),
                         [](const auto& info) {
                             return std::string(info.param.backend.name) + (info.param.mms ? "Mms_" : "Data_") +
                                    info.param.hostile.name;
                         });

// ---- Large lists ----

// The kernel refuses a single argument of MAX_ARG_STRLEN (32 pages) bytes or
// more, its closing NUL counted.
const size_t kArgLimit = 32 * static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Points the library at counting_iptables and reads its records back.
class CountingFirewall {
public:
    CountingFirewall() {
        char pattern[] = "/tmp/zuv-count-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        dir_ = pattern;
        setenv("COUNTING_IPT_RECORD", (dir_ + "/record").c_str(), 1);
        settings_.ipv4(COUNTING_IPTABLES_BIN);
    }
    ~CountingFirewall() {
        unsetenv("COUNTING_IPT_RECORD");
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::vector<Argv> runs() const {
        std::ifstream in(dir_ + "/record", std::ios::binary);
        std::vector<Argv> all;
        for (std::string record; std::getline(in, record);) {
            Argv argv;
            std::istringstream args(record);
            for (std::string arg; std::getline(args, arg, '\0');) argv.push_back(arg);
            all.push_back(argv);
        }
        return all;
    }

private:
    std::string dir_;
    LibrarySettings settings_;
};

std::vector<std::string> numberedUids(size_t count) {
    std::vector<std::string> uids;
    for (size_t i = 0; i < count; ++i) uids.push_back(std::to_string(100000 + i));
    return uids;
}

std::string joinedList(const std::vector<std::string>& uids) {
    std::string list;
    for (const std::string& uid : uids) list += uid + "|";
    return list;
}

struct BulkCase {
    const char* name;
    bool mms;
    size_t uids;
};

void PrintTo(const BulkCase& c, std::ostream* out) { *out << c.name; }

class ManyUids : public ::testing::TestWithParam<BulkCase> {
protected:
    CountingFirewall fw;
    LogCapture log;
    DataCtl ctl;
};

TEST_P(ManyUids, EveryUidGetsItsRulesInListOrder) {
    const bool mms = GetParam().mms;
    const std::string chain = mms ? "blacklist-mms" : "blacklist-data";
    std::vector<std::string> uids = numberedUids(GetParam().uids);
    std::string list = joinedList(uids);
    EXPECT_EQ(mms ? ctl.enableMms(&list[0]) : ctl.enableData(&list[0]), 1);

    std::vector<Argv> expected;
    for (const std::string& cmd : prepareCommands(chain)) {
        Argv argv = {COUNTING_IPTABLES_BIN};
        for (const std::string& arg : splitAtSpaces(cmd)) argv.push_back(arg);
        expected.push_back(argv);
    }
    size_t uidLines = 0;
    for (const LogEntry& line : log.lines()) uidLines += line.text.rfind("current uid is :", 0) == 0;
    for (const std::string& uid : uids) {
        for (Argv& rule : ruleRuns(COUNTING_IPTABLES_BIN, mms, uid)) expected.push_back(rule);
    }
    std::vector<Argv> runs = fw.runs();
    EXPECT_EQ(runs.size(), expected.size());
    EXPECT_TRUE(runs == expected) << "the recorded runs differ from the expected ones";
    EXPECT_EQ(uidLines, uids.size());
    // The start, the six of a preparation, and per uid its line and a line per rule.
    EXPECT_EQ(log.lines().size(), 1 + 6 + uids.size() * (1 + (mms ? 2 : 8)));
}

INSTANTIATE_TEST_SUITE_P(Lists, ManyUids,
                         ::testing::Values(BulkCase{"mms10000", true, 10000},
                                           BulkCase{"data1000", false, 1000},
                                           BulkCase{"data10000", false, 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

class LargeUids : public ::testing::Test {
protected:
    FakeFirewall fw;
    LogCapture log;
    DataCtl ctl;
};

// A list of exactly 1 MiB: eight uids, each the longest single argument the
// kernel passes, and their separators. Every byte reaches the tool.
TEST_F(LargeUids, MebibyteListOfTheLongestArgumentsArrivesWhole) {
    std::vector<std::string> uids;
    for (char digit = '1'; digit <= '8'; ++digit) uids.push_back(std::string(kArgLimit - 1, digit));
    std::string list = joinedList(uids);
    ASSERT_EQ(list.size(), 8 * kArgLimit);
    for (bool mms : {true, false}) {
        std::string copy = list;
        EXPECT_EQ(mms ? ctl.enableMms(&copy[0]) : ctl.enableData(&copy[0]), 1);
    }
    std::vector<Argv> expected = ExpectedRuns(fw.v4()).prepareRuns("blacklist-mms");
    for (const std::string& uid : uids) {
        for (Argv& rule : ruleRuns(fw.v4(), true, uid)) expected.push_back(rule);
    }
    for (Argv& run : ExpectedRuns(fw.v4()).prepareRuns("blacklist-data")) expected.push_back(run);
    for (const std::string& uid : uids) {
        for (Argv& rule : ruleRuns(fw.v4(), false, uid)) expected.push_back(rule);
    }
    std::vector<Argv> runs = fw.runs();
    EXPECT_EQ(runs.size(), expected.size());
    EXPECT_TRUE(runs == expected) << "the recorded runs differ from the expected ones";
}

// A mebibyte that holds no uid at all: both chains are emptied, no rule runs.
TEST_F(LargeUids, MebibyteOfSeparatorsRunsNoRule) {
    const std::string separators(1 << 20, '|');
    for (bool mms : {true, false}) {
        std::string list = separators;
        EXPECT_EQ(mms ? ctl.enableMms(&list[0]) : ctl.enableData(&list[0]), 1);
        EXPECT_EQ(list, separators);
    }
    std::vector<Argv> expected = ExpectedRuns(fw.v4()).prepareRuns("blacklist-mms");
    for (Argv& run : ExpectedRuns(fw.v4()).prepareRuns("blacklist-data")) expected.push_back(run);
    EXPECT_EQ(fw.runs(), expected);
}

struct OverLimitCase {
    const char* name;
    size_t length;  // 0: one byte over the kernel's limit
};

void PrintTo(const OverLimitCase& c, std::ostream* out) { *out << c.name; }

class UidOverTheArgumentLimit : public LargeUids, public ::testing::WithParamInterface<OverLimitCase> {};

// exec refuses the run (E2BIG), so the tool never starts: the call reports a
// failed rule, with the launcher's reason, instead of running a cut uid.
TEST_P(UidOverTheArgumentLimit, FailsTruthfullyWithoutRunningTheRule) {
    const std::string uid(GetParam().length ? GetParam().length : kArgLimit, '7');
    for (bool mms : {true, false}) {
        std::string list = uid;
        EXPECT_EQ(mms ? ctl.enableMms(&list[0]) : ctl.enableData(&list[0]), 0);
    }
    std::vector<Argv> expected = ExpectedRuns(fw.v4()).prepareRuns("blacklist-mms");
    for (Argv& run : ExpectedRuns(fw.v4()).prepareRuns("blacklist-data")) expected.push_back(run);
    EXPECT_EQ(fw.runs(), expected);

    std::vector<LogEntry> lines = log.lines();
    // posix_spawn under emulation sees the refused exec as exit code 127, without the launcher's line.
    const bool exit127 = zuv_test::kExecFailureSeenAsExit127;
    const std::string spawnFailed =
        "launch " + fw.v4() + ": " + zuv_test::kExecStep + ": Argument list too long";
    const std::string failedPrefix = std::string("runIptablesCmd(): res=1 status=") + (exit127 ? "32512" : "0") +
                                     " failed " + fw.v4() + " -A blacklist-";
    size_t spawnLines = 0, failedLines = 0;
    for (const LogEntry& line : lines) {
        spawnLines += line == error(spawnFailed);
        failedLines += line.priority == 6 && line.text.rfind(failedPrefix, 0) == 0;
    }
    EXPECT_EQ(spawnLines, exit127 ? 0u : 2u);
    EXPECT_EQ(failedLines, 2u);
    EXPECT_EQ(lines.back().text.rfind("enableData run cmd: -A blacklist-data -m owner --uid-owner 777", 0), 0u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), error("enableMms res: 1, 200 exit!")), lines.end());
}

INSTANTIATE_TEST_SUITE_P(Lengths, UidOverTheArgumentLimit,
                         ::testing::Values(OverLimitCase{"justOver", 0}, OverLimitCase{"oneMebibyte", 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
