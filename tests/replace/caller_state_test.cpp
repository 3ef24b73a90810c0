// The replace path in a caller whose own process state is hostile: standard
// descriptors closed, a descriptor limit down to 4, SIGCHLD ignored. Each
// case runs in a forked child of the test, which closes every descriptor
// above 2 first, sets the state and calls once against the fake tool; the
// test then compares the result, the tool's runs and commits and the log.
#include "fake_firewall.h"
#include "library_settings.h"
#include "forked_call.h"
#include "launcher_traits.h"
#include "log_capture.h"
#include "replace_texts.h"
#include "zuv_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using zuv_test::kDataTwoV4;
using zuv_test::kDataTwoV6;
using zuv_test::kMmsOne;
using zuv_test::Argv;
using zuv_test::error;
using zuv_test::FakeFirewall;
using zuv_test::info;
using zuv_test::LogCapture;
using zuv_test::LogEntry;

// Every run says something on stderr, which must reach the log whatever the
// caller's own descriptors are.
const std::vector<std::string> kScript = {"~-t filter\terr\tsave says hello", "~--noflush\terr\trestore says hello"};

enum class Step { Save4, Restore4, Save6, Restore6 };

// Which launcher backend a case holds for: they differ by the report pipe
// the vfork backend opens for each start.
enum class Backends { Both, PosixSpawn, Vfork };

struct CallerCase {
    const char* name;
    bool data;                // replaceDataBlacklist("10001|10003"), else replaceMmsBlacklist("10003")
    std::vector<int> closed;  // of 0, 1 and 2
    rlim_t fdLimit;           // the soft RLIMIT_NOFILE; 0 leaves it
    bool ignoreSigchld;
    Backends backends;
    int result;
    std::vector<Step> runs;
    std::vector<const char*> commits;  // the input of each restore run, in order
    // "$V4" and "$V6" stand for the tools' paths.
    std::vector<LogEntry> log;
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << c.name; }

// What a call logs when every run succeeds.
const std::vector<LogEntry> kDataCommitted = {
    info("save says hello"),
    info("restore says hello"),
    info("replaceDataBlacklist: IPv4 committed, uids 2, rules 6"),
    info("save says hello"),
    info("restore says hello"),
    info("replaceDataBlacklist: IPv6 committed, uids 2, rules 5"),
};
const std::vector<LogEntry> kMmsCommitted = {
    info("save says hello"),
    info("restore says hello"),
    info("replaceMmsBlacklist: IPv4 committed, uids 1, rules 3"),
};
const std::vector<Step> kDataRuns = {Step::Save4, Step::Restore4, Step::Save6, Step::Restore6};
const std::vector<Step> kMmsRuns = {Step::Save4, Step::Restore4};

// What a call logs when the IPv4 read cannot get a descriptor it needs, at
// the step named.
std::vector<LogEntry> outOfFds(const char* caller, const char* step) {
    return {error("launch $V4-save: " + std::string(step) + ": Too many open files"),
            error(std::string(caller) + ": IPv4 read failed (could not be started); firewall unchanged")};
}
const std::vector<LogEntry> kDataNoPipe = outOfFds("replaceDataBlacklist", "pipe");
const std::vector<LogEntry> kDataNoDevNull = outOfFds("replaceDataBlacklist", "/dev/null");
const std::vector<LogEntry> kMmsNoPipe = outOfFds("replaceMmsBlacklist", "pipe");
const std::vector<LogEntry> kMmsNoDevNull = outOfFds("replaceMmsBlacklist", "/dev/null");

std::vector<CallerCase> callerCases() {
    return {
        // nothing touched: the reference
        {"dataAsItIs", true, {}, 0, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6}, kDataCommitted},
        {"mmsAsItIs", false, {}, 0, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        // standard descriptors closed, every combination
        {"dataStdinClosed", true, {0}, 0, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6}, kDataCommitted},
        {"dataStdoutClosed", true, {1}, 0, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6}, kDataCommitted},
        {"dataStderrClosed", true, {2}, 0, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6}, kDataCommitted},
        {"dataStdinStdoutClosed", true, {0, 1}, 0, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6},
         kDataCommitted},
        {"dataStdinStderrClosed", true, {0, 2}, 0, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6},
         kDataCommitted},
        {"dataStdoutStderrClosed", true, {1, 2}, 0, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6},
         kDataCommitted},
        {"dataAllThreeClosed", true, {0, 1, 2}, 0, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6},
         kDataCommitted},
        {"mmsStdinClosed", false, {0}, 0, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        {"mmsStdoutClosed", false, {1}, 0, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        {"mmsStderrClosed", false, {2}, 0, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        {"mmsStdinStdoutClosed", false, {0, 1}, 0, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        {"mmsStdinStderrClosed", false, {0, 2}, 0, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        {"mmsStdoutStderrClosed", false, {1, 2}, 0, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        {"mmsAllThreeClosed", false, {0, 1, 2}, 0, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        // The descriptor limit lowered, the caller holding 0, 1 and 2: the
        // walk to the turn's lock file holds two directories at once (3 and
        // 4), the turn's directory and file then take 3 and 4 for the whole
        // call, a read two pipes and /dev/null (5 to 9), the vfork backend
        // one more pipe for its report (10 and 11); a commit takes fewer.
        {"dataLimit3", true, {}, 3, false, Backends::Both, 0, {}, {},
         {error("replaceDataBlacklist: could not take the turn (directory /: Too many open files); firewall "
                "unchanged")}},
        {"dataLimit4", true, {}, 4, false, Backends::Both, 0, {}, {},
         {error("replaceDataBlacklist: could not take the turn (directory /tmp: Too many open files); firewall "
                "unchanged")}},
        {"dataLimit5", true, {}, 5, false, Backends::Both, 0, {}, {}, kDataNoPipe},
        {"dataLimit6", true, {}, 6, false, Backends::Both, 0, {}, {}, kDataNoPipe},
        {"dataLimit7", true, {}, 7, false, Backends::Both, 0, {}, {}, kDataNoPipe},
        {"dataLimit8", true, {}, 8, false, Backends::Both, 0, {}, {}, kDataNoPipe},
        {"dataLimit9", true, {}, 9, false, Backends::Both, 0, {}, {}, kDataNoDevNull},
        {"dataLimit10", true, {}, 10, false, Backends::PosixSpawn, 1, kDataRuns, {kDataTwoV4, kDataTwoV6},
         kDataCommitted},
        {"dataLimit10", true, {}, 10, false, Backends::Vfork, 0, {}, {}, kDataNoPipe},
        {"dataLimit11", true, {}, 11, false, Backends::PosixSpawn, 1, kDataRuns, {kDataTwoV4, kDataTwoV6},
         kDataCommitted},
        {"dataLimit11", true, {}, 11, false, Backends::Vfork, 0, {}, {}, kDataNoPipe},
        {"dataLimit12", true, {}, 12, false, Backends::Both, 1, kDataRuns, {kDataTwoV4, kDataTwoV6}, kDataCommitted},
        {"mmsLimit4", false, {}, 4, false, Backends::Both, 0, {}, {},
         {error("replaceMmsBlacklist: could not take the turn (directory /tmp: Too many open files); firewall "
                "unchanged")}},
        {"mmsLimit8", false, {}, 8, false, Backends::Both, 0, {}, {}, kMmsNoPipe},
        {"mmsLimit9", false, {}, 9, false, Backends::Both, 0, {}, {}, kMmsNoDevNull},
        {"mmsLimit10", false, {}, 10, false, Backends::PosixSpawn, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        {"mmsLimit10", false, {}, 10, false, Backends::Vfork, 0, {}, {}, kMmsNoPipe},
        {"mmsLimit12", false, {}, 12, false, Backends::Both, 1, kMmsRuns, {kMmsOne}, kMmsCommitted},
        // SIGCHLD ignored: the kernel reaps the tool before the launcher can
        // wait for it, so the read fails and nothing is committed.
        {"dataSigchldIgnored", true, {}, 0, true, Backends::Both, 0, {Step::Save4}, {},
         {info("save says hello"), error("launch $V4-save: wait: No child processes"),
          error("replaceDataBlacklist: IPv4 read failed (could not be started); firewall unchanged")}},
        {"mmsSigchldIgnored", false, {}, 0, true, Backends::Both, 0, {Step::Save4}, {},
         {info("save says hello"), error("launch $V4-save: wait: No child processes"),
          error("replaceMmsBlacklist: IPv4 read failed (could not be started); firewall unchanged")}},
    };
}

bool holdsForThisBackend(Backends backends) {
    switch (backends) {
        case Backends::Both: return true;
        case Backends::PosixSpawn: return zuv_test::kPosixSpawnBackend;
        case Backends::Vfork: return !zuv_test::kPosixSpawnBackend;
    }
    return false;
}

std::vector<CallerCase> casesForThisBackend() {
    std::vector<CallerCase> cases;
    for (const CallerCase& c : callerCases()) {
        if (holdsForThisBackend(c.backends)) cases.push_back(c);
    }
    return cases;
}

class CallerState : public ::testing::TestWithParam<CallerCase> {
protected:
    Argv argvOf(Step run) const {
        switch (run) {
            case Step::Save4: return {fw.v4Save(), "-t", "filter"};
            case Step::Restore4: return {fw.v4Restore(), "--noflush"};
            case Step::Save6: return {fw.v6Save(), "-t", "filter"};
            case Step::Restore6: return {fw.v6Restore(), "--noflush"};
        }
        return {};
    }

    FakeFirewall fw;
};

TEST_P(CallerState, ReplaceHoldsItsWord) {
    const CallerCase& c = GetParam();
    fw.script(kScript);
    zuv_test::ForkedAnswer answer = zuv_test::runInForkedChild([&c] {
        zuv_test::closeDescriptorsFrom3();
        for (int fd : c.closed) close(fd);
        if (c.ignoreSigchld) signal(SIGCHLD, SIG_IGN);
        rlimit saved = {};
        getrlimit(RLIMIT_NOFILE, &saved);
        if (c.fdLimit > 0) {
            rlimit tight = saved;
            tight.rlim_cur = c.fdLimit;
            if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return std::vector<std::string>{"setrlimit failed"};
        }
        LogCapture log;
        const int result = c.data ? replaceDataBlacklist("10001|10003") : replaceMmsBlacklist("10003");
        // The sanitizers' own work at exit may need descriptors.
        setrlimit(RLIMIT_NOFILE, &saved);
        std::vector<std::string> values = {std::to_string(result)};
        for (const LogEntry& line : log.lines()) values.push_back(std::to_string(line.priority) + " " + line.text);
        return values;
    });
    ASSERT_TRUE(answer.returned) << answer.ending;
    ASSERT_FALSE(answer.values.empty());
    ASSERT_NE(answer.values[0], "setrlimit failed");

    EXPECT_EQ(answer.values[0], std::to_string(c.result));
    std::vector<LogEntry> lines;
    for (size_t i = 1; i < answer.values.size(); ++i) {
        const std::string& value = answer.values[i];
        lines.push_back({std::stoi(value), value.substr(value.find(' ') + 1)});
    }
    std::vector<LogEntry> expected = c.log;
    for (LogEntry& line : expected) {
        for (const auto& [token, path] : {std::pair<std::string, std::string>{"$V4", fw.v4()}, {"$V6", fw.v6()}}) {
            for (size_t at; (at = line.text.find(token)) != std::string::npos;) line.text.replace(at, 3, path);
        }
    }
    EXPECT_EQ(lines, expected);

    std::vector<Argv> expectedRuns;
    for (Step run : c.runs) expectedRuns.push_back(argvOf(run));
    const std::vector<Argv> runs = fw.runs();
    EXPECT_EQ(runs, expectedRuns);
    std::vector<std::string> commits;
    const std::vector<std::string> inputs = fw.inputs();
    for (size_t i = 0; i < runs.size() && i < inputs.size(); ++i) {
        if (runs[i].size() > 1 && runs[i][1] == "--noflush") commits.push_back(inputs[i]);
    }
    EXPECT_EQ(commits, std::vector<std::string>(c.commits.begin(), c.commits.end()));
}

INSTANTIATE_TEST_SUITE_P(Callers, CallerState, ::testing::ValuesIn(casesForThisBackend()),
                         [](const ::testing::TestParamInfo<CallerCase>& info) { return info.param.name; });

// A caller whose stderr is closed, and whose log therefore goes nowhere: the
// turn's lock file must not take descriptor 2, or every line the library
// logs while it holds the turn would be written into the lock file. Where the
// file lands depends on how many directories the walk to it opens, one at a
// time from /: a lock file one directory further down gets the other
// number.
class CallerStderrClosed : public ::testing::TestWithParam<int> {};

TEST_P(CallerStderrClosed, NoLogLineReachesTheLockFile) {
    FakeFirewall fw;
    fw.script(kScript);
    std::string dir = zuv_test::privateLockDir().dir();
    for (int i = 0; i < GetParam(); ++i) {
        dir += "/d";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    }
    const std::string lockPath = dir + "/replace.lock";
    zuv_test::LibrarySettings settings;
    settings.lockPath(lockPath);
    zuv_test::ForkedAnswer answer = zuv_test::runInForkedChild([&lockPath] {
        zuv_test::closeDescriptorsFrom3();
        close(2);
        const int result = replaceMmsBlacklist("10003");
        std::string lockFile;
        const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::vector<std::string>{std::to_string(result), "cannot open the lock file"};
        char chunk[4096];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) lockFile.append(chunk, static_cast<size_t>(got));
        close(fd);
        return std::vector<std::string>{std::to_string(result), lockFile};
    });
    if (GetParam() > 0) {
        unlink(lockPath.c_str());
        for (int i = 0; i < GetParam(); ++i, dir.erase(dir.rfind('/'))) rmdir(dir.c_str());
    }
    ASSERT_TRUE(answer.returned) << answer.ending;
    ASSERT_EQ(answer.values.size(), 2u);
    EXPECT_EQ(answer.values[0], "1");
    EXPECT_NE(answer.values[1], "cannot open the lock file");
    for (const char* text : {"restore says hello", "replaceMmsBlacklist: IPv4 committed"}) {
        EXPECT_EQ(answer.values[1].find(text), std::string::npos) << text << " in the lock file: " << answer.values[1];
    }
    EXPECT_EQ(fw.runs(), (std::vector<Argv>{{fw.v4Save(), "-t", "filter"}, {fw.v4Restore(), "--noflush"}}));
}

// Directories below the test's own lock directory.
INSTANTIATE_TEST_SUITE_P(Depths, CallerStderrClosed, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "lockDirectoryPlus" + std::to_string(info.param);
                         });

}  // namespace
