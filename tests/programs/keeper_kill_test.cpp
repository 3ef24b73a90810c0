// zuvkeeper stopped as Android 7's init stops a service: SIGKILL to its
// whole process group, the firewall tool it runs included, at each moment
// of a replace, held there by a gate in a wrapper around the restore tool.
// Each family's table must hold the old list or the new one, never anything
// else, and the keeper started next on the same files commits only in the
// families that do not hold its list yet: nothing when both do.
#include "families.h"
#include "keeper_process.h"
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "tool_wrappers.h"
#include "zuv_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

constexpr int kLongPeriodMs = 600000;
// Bounds for waits that a working keeper meets at once; only a broken one
// runs into them.
constexpr int kWaitMs = 15000;
constexpr const char* kOld = "20001";
constexpr const char* kNew = "20002|20004";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A list written whole in one step, 0600 and root's, as the keeper wants it.
void writeList(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".test-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text << "\n";
    }
    ASSERT_EQ(chmod(temporary.c_str(), 0600), 0);
    ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0);
}

// Where the group is killed: the restore scripts of both families, each
// counting its runs first, and the gate the kill waits for. Each family's
// table afterwards, and how many commits the next keeper makes.
struct Moment {
    const char* name;
    const char* v4Script;
    const char* v6Script;
    const char* gate;
    const char* v4Holds;
    const char* v6Holds;
    size_t nextCommits;
};

constexpr const char* kPlain = "exec \"$REAL\" \"$@\"";

const Moment kMoments[] = {
    {"IPv4RestoreStartedBeforeItRuns", "gate v4-start\nexec \"$REAL\" \"$@\"", kPlain, "v4-start", "old", "old", 2},
    // The real restore has read a part of its text and waits for the rest.
    {"IPv4RestoreRunningOnPartOfItsText",
     "{ dd bs=1 count=100 2>/dev/null; gate v4-part; cat; } | \"$REAL\" \"$@\"", kPlain, "v4-part", "old", "old", 2},
    {"IPv4RestoreHoldingItsWholeText", "cat >\"$DIR/v4-text\"\ngate v4-whole\nexec \"$REAL\" \"$@\" <\"$DIR/v4-text\"",
     kPlain, "v4-whole", "old", "old", 2},
    {"IPv4CommittedBeforeItsRestoreExits", "\"$REAL\" \"$@\" || exit\ngate v4-done", kPlain, "v4-done", "new", "old",
     1},
    {"IPv6RestoreStartedBeforeItRuns", kPlain, "gate v6-start\nexec \"$REAL\" \"$@\"", "v6-start", "new", "old", 1},
    {"IPv6RestoreRunningOnPartOfItsText", kPlain,
     "{ dd bs=1 count=100 2>/dev/null; gate v6-part; cat; } | \"$REAL\" \"$@\"", "v6-part", "new", "old", 1},
    {"IPv6CommittedBeforeItsRestoreExits", kPlain, "\"$REAL\" \"$@\" || exit\ngate v6-done", "v6-done", "new", "new",
     0},
};

class KeeperGroupKilled : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ASSERT_TRUE(device.ok());
        inside = std::make_unique<InsideNamespace>(device);
        ASSERT_TRUE(inside->ok());
        tools = std::make_unique<ToolDir>(GetParam());
        ASSERT_TRUE(tools->ok());
        settings.tools(tools->v4(), tools->v6());
        char pattern[] = "/tmp/zuv-keeper-kill-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        lists = dir + "/lists";
        ASSERT_EQ(mkdir(lists.c_str(), 0700), 0);
        dataList = lists + "/data.list";
        mmsList = lists + "/mms.list";
        writeList(mmsList, "");
    }

    void TearDown() override {
        keeper.reset();
        tools.reset();
        if (!dir.empty()) (void)runProgram({"/bin/rm", "-rf", dir});
        inside.reset();
    }

    void wrapRestores(const std::string& v4Script, const std::string& v6Script) {
        tools->wrap("iptables-restore", "echo run >>\"$DIR/restores\"\n" + v4Script);
        tools->wrap("ip6tables-restore", "echo run >>\"$DIR/restores\"\n" + v6Script);
    }

    // As init starts a service: the leader of a process group of its own,
    // which its tools join.
    void start() {
        const std::vector<std::string> args = {ZUVKEEPER_BIN, "--data-list", dataList, "--mms-list", mmsList,
                                               "--period-ms", std::to_string(kLongPeriodMs), "--iptables",
                                               tools->v4(), "--ip6tables", tools->v6(), "--time-limit", "5000",
                                               "--lock", privateLockPath()};
        keeper = std::make_unique<KeeperProcess>("/usr/bin/setsid", args,
                                                 dir + "/keeper-" + std::to_string(++started) + ".log");
        ASSERT_TRUE(keeper->started());
    }

    // Started on the list, until both lists are read and in force.
    void startWith(const std::string& data) {
        writeList(dataList, data);
        start();
        ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: ", kWaitMs)) << keeper->log();
        ASSERT_TRUE(waitUntil([&] { return inForce(data); }, kWaitMs)) << keeper->log();
    }

    bool inForce(const std::string& data) {
        return checkDataBlacklist(data.c_str()) == 1 && checkMmsBlacklist("") == 1;
    }

    // The whole filter table of a family, as its tool lists it, with the
    // jumps of OUTPUT in a fixed order: every commit lays its own jump first,
    // so their order tells which list was committed last, not what is in force.
    std::string table(const std::string& tool) {
        ProgramResult listed = runProgram({tool, "-S"});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        std::istringstream lines(listed.output);
        std::vector<std::string> jumps;
        std::string rest;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("-A OUTPUT ", 0) == 0) {
                jumps.push_back(line);
            } else {
                rest += line + "\n";
            }
        }
        std::sort(jumps.begin(), jumps.end());
        for (const std::string& jump : jumps) rest += jump + "\n";
        return rest;
    }

    size_t restoreRuns() {
        size_t count = 0;
        for (char c : slurp(tools->path() + "/restores")) count += c == '\n';
        return count;
    }

    LogCapture log;  // the in-process checks' lines, kept off the output
    PrivateToolLock lock;
    NetNamespace device;
    std::unique_ptr<InsideNamespace> inside;
    std::unique_ptr<ToolDir> tools;
    LibrarySettings settings;
    std::string dir;
    std::string lists;
    std::string dataList;
    std::string mmsList;
    std::unique_ptr<KeeperProcess> keeper;
    int started = 0;
};

TEST_P(KeeperGroupKilled, AtEachMomentOfAReplaceEachTableHoldsTheOldListOrTheNew) {
    // Each family's table with each list, for what the kill leaves.
    wrapRestores(kPlain, kPlain);
    startWith(kNew);
    const std::string newV4 = table(tools->v4());
    const std::string newV6 = table(tools->v6());
    keeper.reset();
    startWith(kOld);
    const std::string oldV4 = table(tools->v4());
    const std::string oldV6 = table(tools->v6());
    keeper.reset();
    ASSERT_NE(oldV4, newV4);
    ASSERT_NE(oldV6, newV6);
    auto holds = [](const std::string& now, const std::string& oldTable, const std::string& newTable) {
        return now == oldTable ? "old" : now == newTable ? "new" : "neither:\n" + now;
    };

    for (const Moment& moment : kMoments) {
        SCOPED_TRACE(moment.name);
        wrapRestores(kPlain, kPlain);
        startWith(kOld);
        wrapRestores(moment.v4Script, moment.v6Script);
        Gate gate(*tools, moment.gate);
        writeList(dataList, kNew);
        ASSERT_TRUE(gate.waitReached(kWaitMs)) << keeper->log();
        ASSERT_EQ(kill(-keeper->pid(), SIGKILL), 0);
        ASSERT_EQ(keeper->waitExit(kWaitMs), -1);
        keeper.reset();

        EXPECT_EQ(holds(table(tools->v4()), oldV4, newV4), moment.v4Holds);
        EXPECT_EQ(holds(table(tools->v6()), oldV6, newV6), moment.v6Holds);

        // init starts it again: on the same files, it commits only where
        // the table does not hold its list yet.
        wrapRestores(kPlain, kPlain);
        const size_t before = restoreRuns();
        start();
        ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: in force, uids 0", kWaitMs)) << keeper->log();
        ASSERT_TRUE(waitUntil([&] { return inForce(kNew); }, kWaitMs)) << keeper->log();
        EXPECT_EQ(restoreRuns(), before + moment.nextCommits) << keeper->log();
        EXPECT_EQ(keeper->count("applied the data list of " + dataList + " at start: uids 2"),
                  moment.nextCommits == 0 ? 0u : 1u)
            << keeper->log();
        EXPECT_EQ(keeper->count("applied the MMS list"), 0u) << keeper->log();
        keeper.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, KeeperGroupKilled, ::testing::ValuesIn(realBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace zuv_test
