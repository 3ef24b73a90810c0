// zuvkeeper as it runs on a device: a real process with a short period, its
// list files in a private 0700 directory, the real tools (legacy and nft)
// in a private "device" namespace whose rmnet0 uplink is a veth pair into a
// private "network" namespace. Whether a list is in force is judged by real
// datagrams sent as the uid over rmnet0, in IPv4 and IPv6, and by the
// library's check; commits are counted by a wrapper around each restore
// tool.
#include "child_capture.h"
#include "families.h"
#include "keeper_process.h"
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "tool_wrappers.h"
#include "uplinks.h"
#include "zuv_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

constexpr uint16_t kPort = 9998;
constexpr int kShortPeriodMs = 400;
constexpr int kLongPeriodMs = 600000;
// Bounds for waits that a working keeper meets at once or within a period;
// only a broken one runs into them.
constexpr int kWaitMs = 15000;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test's own atomic write of a list file, as a writer must do it, with
// the attributes a case asks for.
// Whole, in one step, with its mode and owner already set: a file that is
// for a moment good input would be applied.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600, uid_t owner = 0) {
    std::string temporary = path + ".test-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ASSERT_EQ(chmod(temporary.c_str(), mode), 0);
    if (owner != 0) {
        ASSERT_EQ(chown(temporary.c_str(), owner, owner), 0);
    }
    ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0);
}

void removeTree(const std::string& path) { (void)runCapture({"/bin/rm", "-rf", path}); }

// Swaps two names in one step, as a bad file must take a good one's place:
// a moment without the file would be the empty list, which is good input.
void exchange(const std::string& from, const std::string& to) {
    ASSERT_EQ(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE), 0) << strerror(errno);
}

class Keeper : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ASSERT_TRUE(device.ok() && network.ok());
        inside = std::make_unique<InsideNamespace>(device);
        ASSERT_TRUE(inside->ok());
        ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
        ASSERT_TRUE(addUplink(network, kMobile));
        for (const char* far : {kMobile.farV4, kMobile.farV6}) {
            int fd = receiverIn(network, far, kPort);
            ASSERT_GE(fd, 0);
            receivers.push_back(fd);
        }
        tools = std::make_unique<ToolDir>(GetParam());
        ASSERT_TRUE(tools->ok());
        // Every commit the keeper makes is one run of a restore tool.
        for (const char* restore : {"iptables-restore", "ip6tables-restore"}) {
            tools->wrap(restore, "echo run >>\"$DIR/restores\"\nexec \"$REAL\" \"$@\"");
        }
        settings.tools(tools->v4(), tools->v6());
        char pattern[] = "/tmp/zuv-keeper-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        lists = dir + "/lists";
        ASSERT_EQ(mkdir(lists.c_str(), 0700), 0);
        dataList = lists + "/data.list";
        mmsList = lists + "/mms.list";
    }

    void TearDown() override {
        keeper.reset();
        for (int fd : receivers) close(fd);
        if (!dir.empty()) removeTree(dir);
        inside.reset();
    }

    // wrapper: a program and its arguments that run the keeper (its path
    // and arguments follow them).
    void start(int periodMs, const std::vector<std::string>& extra = {}, const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> args;
        const std::string binary = wrapper.empty() ? ZUVKEEPER_BIN : wrapper.front();
        if (!wrapper.empty()) {
            args.assign(wrapper.begin() + 1, wrapper.end());
            args.push_back(ZUVKEEPER_BIN);
        }
        std::vector<std::string> own = {"--data-list", dataList,      "--mms-list",   mmsList,
                                         "--period-ms", std::to_string(periodMs), "--iptables", tools->v4(),
                                         "--ip6tables", tools->v6(),   "--time-limit", "5000",
                                         "--lock",      privateLockPath()};
        args.insert(args.end(), own.begin(), own.end());
        args.insert(args.end(), extra.begin(), extra.end());
        // A log of its own for each keeper started.
        keeper = std::make_unique<KeeperProcess>(binary, args,
                                                 dir + "/keeper-" + std::to_string(++started) + ".log");
        ASSERT_TRUE(keeper->started());
    }

    // Starts the keeper on these lists and waits until it has made sure of
    // both.
    void startWith(const std::string& data, const std::string& mms, int periodMs,
                   const std::vector<std::string>& extra = {}) {
        writeFile(dataList, data + "\n");
        writeFile(mmsList, mms + "\n");
        start(periodMs, extra);
        // The table may hold the lists already (a case before in the same
        // namespace): the keeper's check of the MMS list, after the data
        // list's, says that it has read both files.
        ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: ", kWaitMs)) << keeper->log();
        ASSERT_TRUE(waitUntil([&] { return dataInForce(data) && mmsInForce(mms); }, kWaitMs)) << keeper->log();
    }

    bool dataInForce(const std::string& list) { return checkDataBlacklist(list.c_str()) == 1; }
    bool mmsInForce(const std::string& list) { return checkMmsBlacklist(list.c_str()) == 1; }

    size_t restoreRuns() {
        std::string runs = slurp(tools->path() + "/restores");
        size_t count = 0;
        for (char c : runs) count += c == '\n';
        return count;
    }

    // What a datagram from uid over rmnet0 meets, per family: "sent" when it
    // arrived, "refused" when the kernel refused it (REJECT of a local
    // socket), "lost" else.
    std::string fateOf(uid_t uid, size_t family) {
        static int serial = 0;
        const char* to = family == 0 ? kMobile.farV4 : kMobile.farV6;
        std::string payload = "uid " + std::to_string(uid) + " #" + std::to_string(++serial);
        int sendErrno = sendAs(uid, to, kPort, payload);
        if (sendErrno == EPERM) return "refused";
        if (sendErrno != 0) return "send errno " + std::to_string(sendErrno);
        pollfd pfd{receivers[family], POLLIN, 0};
        char buf[256];
        while (poll(&pfd, 1, 2000) == 1) {
            ssize_t got = recv(pfd.fd, buf, sizeof buf, 0);
            if (got > 0 && std::string(buf, static_cast<size_t>(got)) == payload) return "sent";
        }
        return "lost";
    }

    // Both families alike, or what differs.
    std::string dataFate(uid_t uid) {
        std::string v4 = fateOf(uid, 0);
        std::string v6 = fateOf(uid, 1);
        return v4 == v6 ? v4 : "IPv4 " + v4 + ", IPv6 " + v6;
    }

    LogCapture log;  // the in-process checks' lines, kept off the output
    PrivateToolLock lock;
    NetNamespace device;
    NetNamespace network;
    std::unique_ptr<InsideNamespace> inside;
    std::vector<int> receivers;
    std::unique_ptr<ToolDir> tools;
    LibrarySettings settings;
    std::string dir;
    std::string lists;
    std::string dataList;
    std::string mmsList;
    std::unique_ptr<KeeperProcess> keeper;
    int started = 0;
};

TEST_P(Keeper, StartPutsBothListsInForce) {
    writeFile(dataList, "20001|20003\n");
    writeFile(mmsList, "20005");
    start(kLongPeriodMs);
    ASSERT_TRUE(keeper->waitForLog("applied the MMS list of " + mmsList + " at start: uids 1", kWaitMs))
        << keeper->log();
    EXPECT_EQ(keeper->count("applied the data list of " + dataList + " at start: uids 2"), 1u) << keeper->log();
    EXPECT_EQ(dataFate(20001), "refused");
    EXPECT_EQ(dataFate(20003), "refused");
    EXPECT_EQ(dataFate(20002), "sent");
    EXPECT_TRUE(mmsInForce("20005"));
    EXPECT_EQ(restoreRuns(), 3u);  // data: IPv4 and IPv6; MMS: IPv4
}

// As on a device: the lists' directory 0700 and the files 0600, all the
// writer's (uid 1000), and the keeper root without CAP_DAC_OVERRIDE, which
// its policy does not give it; CAP_DAC_READ_SEARCH lets it read them.
TEST_P(Keeper, ReadsTheWritersOwnFilesAsRootWithoutDacOverride) {
    writeFile(dataList, "20001\n");
    writeFile(mmsList, "\n");
    for (const std::string& path : {lists, dataList, mmsList}) ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
    start(kLongPeriodMs, {}, {"/usr/bin/setpriv", "--bounding-set", "-dac_override", "--"});
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20001"); }, kWaitMs)) << keeper->log();
    EXPECT_EQ(keeper->count("refused /"), 0u) << keeper->log();
    EXPECT_EQ(dataFate(20001), "refused");
}

TEST_P(Keeper, MissingFilesAreEmptyLists) {
    start(kLongPeriodMs);
    ASSERT_TRUE(keeper->waitForLog("applied the MMS list of " + mmsList + " at start: uids 0", kWaitMs))
        << keeper->log();
    EXPECT_EQ(keeper->count(dataList + " is missing: the data list is empty"), 1u);
    EXPECT_TRUE(dataInForce(""));
    EXPECT_EQ(dataFate(20001), "sent");
}

TEST_P(Keeper, ChangedFileIsAppliedWithoutWaitingForThePeriod) {
    startWith("20001", "", kLongPeriodMs);
    writeFile(dataList, "20002|20004\n");
    // The period is ten minutes: only the watch on the directory can bring
    // the change in.
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20002|20004"); }, kWaitMs)) << keeper->log();
    EXPECT_EQ(dataFate(20002), "refused");
    EXPECT_EQ(dataFate(20001), "sent");
    EXPECT_TRUE(keeper->waitForLog("applied the data list of " + dataList + " after its file changed: uids 2", kWaitMs))
        << keeper->log();
    // The MMS file alone, by its own name.
    writeFile(mmsList, "20005|20007\n");
    ASSERT_TRUE(waitUntil([&] { return mmsInForce("20005|20007"); }, kWaitMs)) << keeper->log();
    EXPECT_TRUE(keeper->waitForLog("applied the MMS list of " + mmsList + " after its file changed: uids 2", kWaitMs))
        << keeper->log();
    EXPECT_TRUE(dataInForce("20002|20004"));
}

// A writer that writes the file in place: nothing is taken from it until it
// is closed, and then the whole list. The pauses give a keeper that took a
// file at its writes the time to take a half list (2 uids); nothing waits
// on them.
TEST_P(Keeper, FileWrittenInPlaceIsTakenWhenItsWriterClosesIt) {
    startWith("20001", "", kLongPeriodMs);
    int fd = open(dataList.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    for (const char* part : {"20002|20", "004|20006", "\n"}) {
        usleep(300000);
        ASSERT_EQ(write(fd, part, strlen(part)), static_cast<ssize_t>(strlen(part)));
    }
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(close(fd), 0);
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20002|20004|20006"); }, kWaitMs)) << keeper->log();
    ASSERT_TRUE(keeper->waitForLog("applied the data list of " + dataList + " after its file changed: uids 3", kWaitMs))
        << keeper->log();
    EXPECT_EQ(keeper->count("after its file changed"), 1u) << keeper->log();
    EXPECT_EQ(dataFate(20006), "refused");
}

// The framework's AtomicFile, step by step: the file renamed to its backup,
// the new text written in place in two parts, synced, closed, the backup
// removed; after a writer that died halfway, the next one removes the half
// file instead, the backup standing. The keeper is made to read both files
// (SIGHUP) at each step a reader could go wrong: while the file is missing
// and while it is half written it must keep the backup's list. Every list
// it puts in force is logged, and each commit counted: the old list (2
// uids), the half (3) and the empty list (0) would each show.
TEST_P(Keeper, AtomicFileWriterNeverLeavesAnEmptyOrAHalfList) {
    startWith("20001|20002", "", kLongPeriodMs);
    // Where the keeper watches the kernel's tables, its own commits at start
    // are a change it answers with one more check of both lists: the counts
    // below start after that check.
    if (keeper->count("watching the filter tables through the kernel: ") > 0) {
        ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: in force, uids 0", kWaitMs)) << keeper->log();
    }
    const size_t commits = restoreRuns();
    const size_t applied = keeper->count("applied the");
    const size_t dataChecks = keeper->count("checkDataBlacklist: in force, uids 2");
    const size_t mmsChecks = keeper->count("checkMmsBlacklist: in force, uids 0");
    const std::string backup = dataList + ".bak";
    size_t checks = 0;
    auto readNow = [&](const char* step) {
        SCOPED_TRACE(step);
        keeper->signal(SIGHUP);
        ++checks;
        ASSERT_TRUE(keeper->waitForLog("SIGHUP: reading and checking both lists now", kWaitMs, checks))
            << keeper->log();
        // The MMS list's check follows the data list's.
        ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: in force, uids 0", kWaitMs, mmsChecks + checks))
            << keeper->log();
        EXPECT_EQ(keeper->count("checkDataBlacklist: in force, uids 2"), dataChecks + checks) << keeper->log();
    };
    auto writePart = [](int fd, const char* part) {
        ASSERT_EQ(write(fd, part, strlen(part)), static_cast<ssize_t>(strlen(part)));
    };

    // A writer that dies after the first part: the backup stays the list.
    ASSERT_EQ(rename(dataList.c_str(), backup.c_str()), 0);
    readNow("the file renamed to its backup");
    int fd = open(dataList.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    writePart(fd, "20001|20002|2");
    readNow("half written");
    ASSERT_EQ(close(fd), 0);
    readNow("the half closed, the writer gone");

    // The next write: the backup exists, so the half file goes.
    ASSERT_EQ(unlink(dataList.c_str()), 0);
    readNow("the half file removed");
    fd = open(dataList.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    writePart(fd, "20001|20002|2");
    readNow("half written again");
    writePart(fd, "0003|20004\n");
    ASSERT_EQ(fsync(fd), 0);
    readNow("whole, synced, still open");
    ASSERT_EQ(close(fd), 0);
    readNow("closed, the backup still there");
    EXPECT_EQ(restoreRuns(), commits) << keeper->log();

    ASSERT_EQ(unlink(backup.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20001|20002|20003|20004"); }, kWaitMs)) << keeper->log();
    ASSERT_TRUE(keeper->waitForLog("applied the data list of " + dataList + " after its file changed: uids 4", kWaitMs))
        << keeper->log();
    EXPECT_EQ(keeper->count("applied the"), applied + 1) << keeper->log();
    EXPECT_EQ(keeper->count("is missing"), 0u) << keeper->log();
    EXPECT_EQ(keeper->count("refused /"), 0u) << keeper->log();
    EXPECT_EQ(restoreRuns(), commits + 2) << keeper->log();  // IPv4 and IPv6, once
    EXPECT_EQ(dataFate(20003), "refused");
}

// No file and no backup is the empty list, as an empty file is: removing a
// list file, or renaming it away, lifts that kind's blocks at once.
TEST_P(Keeper, FileRemovedOrMovedAwayIsTheEmptyList) {
    startWith("20001", "20005", kLongPeriodMs);
    ASSERT_EQ(unlink(dataList.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return dataInForce(""); }, kWaitMs)) << keeper->log();
    ASSERT_TRUE(keeper->waitForLog("applied the data list of " + dataList + " after its file changed: uids 0", kWaitMs))
        << keeper->log();
    EXPECT_EQ(keeper->count(dataList + " is missing: the data list is empty"), 1u) << keeper->log();
    EXPECT_EQ(dataFate(20001), "sent");
    ASSERT_EQ(rename(mmsList.c_str(), (mmsList + ".old").c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return mmsInForce(""); }, kWaitMs)) << keeper->log();
    ASSERT_TRUE(keeper->waitForLog("applied the MMS list of " + mmsList + " after its file changed: uids 0", kWaitMs))
        << keeper->log();
    EXPECT_EQ(keeper->count(mmsList + " is missing: the MMS list is empty"), 1u) << keeper->log();
}

// The lists' directory removed and made again, twice: each list written
// into the new one comes in at once (the period is ten minutes), the
// second too, which only a watch on the new directory sees.
TEST_P(Keeper, RemadeDirectoryIsWatchedAgainAtOnce) {
    startWith("20001", "", kLongPeriodMs);
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        removeTree(lists);
        ASSERT_TRUE(waitUntil([&] { return dataInForce(""); }, kWaitMs)) << keeper->log();
        ASSERT_EQ(mkdir(lists.c_str(), 0700), 0);
        writeFile(dataList, "20002\n");
        ASSERT_TRUE(waitUntil([&] { return dataInForce("20002"); }, kWaitMs)) << keeper->log();
        writeFile(dataList, "20003|20004\n");
        ASSERT_TRUE(waitUntil([&] { return dataInForce("20003|20004"); }, kWaitMs)) << keeper->log();
    }
    EXPECT_EQ(dataFate(20003), "refused");
    EXPECT_EQ(keeper->count("refused /"), 0u) << keeper->log();
}

// The lists' directory moved away and back while the keeper is stopped,
// so that it finds the same directory at the path when it takes the
// events: the watch the move took away is added again, and the next list
// comes in at once.
TEST_P(Keeper, DirectoryMovedAwayAndBackIsWatchedAgain) {
    startWith("20001", "", kLongPeriodMs);
    keeper->signal(SIGSTOP);
    ASSERT_EQ(rename(lists.c_str(), (lists + ".away").c_str()), 0);
    ASSERT_EQ(rename((lists + ".away").c_str(), lists.c_str()), 0);
    keeper->signal(SIGCONT);
    // Both files read again after the moves, the MMS list's check last.
    keeper->signal(SIGHUP);
    ASSERT_TRUE(keeper->waitForLog("SIGHUP: reading and checking both lists now", kWaitMs)) << keeper->log();
    ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: in force, uids 0", kWaitMs)) << keeper->log();
    writeFile(dataList, "20002\n");
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20002"); }, kWaitMs)) << keeper->log();
    EXPECT_EQ(dataFate(20002), "refused");
}

// As on an encrypted phone: the keeper starts on a temporary file system
// mounted over the lists' parent; it is taken away, and the lists beneath
// come in at once, and the directory beneath is watched; a file system
// mounted over it again brings its lists in as well. In a mount namespace
// of the keeper's own, entered to mount and unmount.
TEST_P(Keeper, DirectoryOnAFileSystemTakenAwayOrMountedOverIsReadAgainAtOnce) {
    const std::string parent = dir + "/zuv";
    const std::string stage = dir + "/stage";
    lists = parent + "/lists";
    dataList = lists + "/data.list";
    mmsList = lists + "/mms.list";
    for (const std::string& d : {parent, lists, stage}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    writeFile(dataList, "20002\n");
    writeFile(mmsList, "\n");
    // A temporary file system with the lists, as the data directory's
    // init script makes them on it.
    const std::string makeLists =
        "umask 077 && mount -t tmpfs -o mode=0700 zuv-test \"$1\" && mkdir -m 0700 \"$1/lists\" && "
        "printf '%s\\n' \"$2\" >\"$1/lists/data.list\" && : >\"$1/lists/mms.list\"";
    start(kLongPeriodMs, {},
          {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
           makeLists + " && shift 2 && exec \"$@\"", "sh", parent, "20001"});
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20001"); }, kWaitMs)) << keeper->log();
    auto inKeepersMounts = [&](const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"/usr/bin/nsenter", "--target", std::to_string(keeper->pid()), "--mount",
                                         "--"};
        argv.insert(argv.end(), command.begin(), command.end());
        ChildResult run = runCapture(argv);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    };

    inKeepersMounts({"/bin/umount", parent});
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20002"); }, kWaitMs)) << keeper->log();
    writeFile(dataList, "20003\n");
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20003"); }, kWaitMs)) << keeper->log();

    // Made ready aside, then moved over in one step.
    inKeepersMounts({"/bin/sh", "-c", makeLists + " && mount --move \"$1\" \"$3\"", "sh", stage, "20004", parent});
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20004"); }, kWaitMs)) << keeper->log();
    EXPECT_EQ(dataFate(20004), "refused");
    EXPECT_EQ(keeper->count("refused /"), 0u) << keeper->log();
}

// The keeper runs without its watch of the kernel's tables (a preloaded
// library refuses it), which would see the flush itself: only the signal can
// explain the repair.
TEST_P(Keeper, HangupReadsAndChecksAtOnce) {
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                    (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0";
    writeFile(dataList, "20001\n");
    writeFile(mmsList, "\n");
    start(kLongPeriodMs, {}, {"/usr/bin/env", std::string("LD_PRELOAD=") + REFUSE_KERNEL_WATCH_LIBRARY, asanOptions});
    ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: ", kWaitMs)) << keeper->log();
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20001") && mmsInForce(""); }, kWaitMs)) << keeper->log();
    ASSERT_TRUE(keeper->waitForLog("cannot watch the filter tables through the kernel: ", kWaitMs)) << keeper->log();
    ASSERT_TRUE(runTool(tools->v4(), {"-F", "blacklist-data"}));
    keeper->signal(SIGHUP);
    ASSERT_TRUE(keeper->waitForLog("repaired the data list (IPv4 and IPv6, uids 1)", kWaitMs)) << keeper->log();
    EXPECT_EQ(keeper->count("SIGHUP: reading and checking both lists now"), 1u);
    EXPECT_EQ(dataFate(20001), "refused");
}

// Something else changes the table behind the keeper's back; within a
// period the check finds it, and the keeper's replace puts the list back.
struct Tampering {
    const char* name;
    bool ipv6;
    std::vector<std::string> args;  // of the family's tool, after -w
    const char* checkLine;          // the library's line naming what departed
    bool mmsToo = false;            // the MMS list departed with it, and is repaired as well
    // The data check's line instead where the MMS check came first in the
    // period after the change, and its repair moved its own jump up.
    const char* checkLineAfterMms = nullptr;
};

class KeeperTampering : public Keeper {
public:
    static const std::vector<Tampering>& cases() {
        static const std::vector<Tampering> all = {
            // An empty chain is the layout of the empty list.
            {"ChainFlushed", false, {"-F", "blacklist-data"}, "checkDataBlacklist: IPv4 differs: uid 20001 missing"},
            {"ChainFlushedInIpv6", true, {"-F", "blacklist-data"},
             "checkDataBlacklist: IPv6 differs: uid 20001 missing"},
            {"JumpDeleted", false, {"-D", "OUTPUT", "-j", "blacklist-data"},
             "checkDataBlacklist: IPv4 differs: no jump from OUTPUT"},
            {"ForeignRuleInChain", false, {"-I", "blacklist-data", "1", "-j", "RETURN"},
             "checkDataBlacklist: IPv4 differs: chain altered: blacklist-data rule 1 is \"-A blacklist-data -j "
             "RETURN\", expected \"-A blacklist-data -o rmnet+ -m owner --uid-owner 20001 -g blacklist-data-1\""},
            // The chains as they were, but every packet let out before the
            // jump: the repair moves the jump above it.
            {"AcceptAboveTheJump", false, {"-I", "OUTPUT", "1", "-j", "ACCEPT"},
             "checkDataBlacklist: IPv4 differs: OUTPUT rule 1 \"-A OUTPUT -j ACCEPT\" may accept before the jump",
             true,
             "checkDataBlacklist: IPv4 differs: OUTPUT rule 2 \"-A OUTPUT -j ACCEPT\" may accept before the jump"},
        };
        return all;
    }
};

TEST_P(KeeperTampering, RepairedWithinAPeriodAndLogged) {
    startWith("20001", "20005", kShortPeriodMs);
    for (const Tampering& t : cases()) {
        SCOPED_TRACE(t.name);
        size_t before = restoreRuns();
        size_t repairs = keeper->count("repaired the data list (IPv4 and IPv6, uids 1)");
        size_t mmsRepairs = keeper->count("repaired the MMS list (IPv4, uids 1)");
        std::vector<std::string> args = t.args;
        ASSERT_TRUE(runTool(t.ipv6 ? tools->v6() : tools->v4(), args));
        ASSERT_TRUE(keeper->waitForLog("repaired the data list (IPv4 and IPv6, uids 1)", kWaitMs, repairs + 1))
            << keeper->log();
        EXPECT_GE(keeper->count(t.checkLine) + (t.checkLineAfterMms ? keeper->count(t.checkLineAfterMms) : 0), 1u)
            << keeper->log();
        if (t.mmsToo) {
            ASSERT_TRUE(keeper->waitForLog("repaired the MMS list (IPv4, uids 1)", kWaitMs, mmsRepairs + 1))
                << keeper->log();
        }
        // One commit, in the family tampered with (the other's read shows
        // its list in force), and one for MMS where it departed too.
        EXPECT_EQ(restoreRuns(), before + 1 + (t.mmsToo ? 1 : 0)) << keeper->log();
        EXPECT_TRUE(dataInForce("20001"));
        EXPECT_EQ(dataFate(20001), "refused");
        EXPECT_EQ(dataFate(20002), "sent");
    }
    EXPECT_TRUE(mmsInForce("20005"));
}

TEST_P(Keeper, KilledAndStartedAgainCommitsNothing) {
    startWith("20001|20003", "20005", kShortPeriodMs);
    keeper->signal(SIGKILL);
    ASSERT_EQ(keeper->waitExit(kWaitMs), -1);
    size_t before = restoreRuns();
    keeper.reset();
    start(kShortPeriodMs);
    // Its check at start and two more periods' worth.
    ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: in force, uids 1", kWaitMs, 4)) << keeper->log();
    EXPECT_EQ(restoreRuns(), before) << keeper->log();
    EXPECT_EQ(keeper->count("applied the"), 0u) << keeper->log();
    EXPECT_EQ(dataFate(20001), "refused");
}

TEST_P(Keeper, SigtermExitsZeroAndLeavesTheBlock) {
    startWith("20001", "20005", kShortPeriodMs);
    size_t before = restoreRuns();
    keeper->signal(SIGTERM);
    EXPECT_EQ(keeper->waitExit(kWaitMs), 0);
    EXPECT_EQ(keeper->count("SIGTERM: exiting; the lists in force stay in force"), 1u) << keeper->log();
    EXPECT_EQ(restoreRuns(), before);
    EXPECT_TRUE(dataInForce("20001"));
    EXPECT_TRUE(mmsInForce("20005"));
    EXPECT_EQ(dataFate(20001), "refused");
}

// A period shorter than a check: the keeper checks back to back, and still
// takes its signals and its files' changes between two checks.
TEST_P(Keeper, PeriodShorterThanACheckStillTakesSignalsAndChanges) {
    startWith("20001", "", 1);
    writeFile(dataList, "20002\n");
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20002"); }, kWaitMs)) << keeper->log();
    keeper->signal(SIGTERM);
    EXPECT_EQ(keeper->waitExit(kWaitMs), 0) << keeper->log();
}

// A restore that fails while the file "fail" is in the tool directory.
void failingRestores(ToolDir& tools) {
    for (const char* restore : {"iptables-restore", "ip6tables-restore"}) {
        tools.wrap(restore, "[ -e \"$DIR/fail\" ] && exit 1\necho run >>\"$DIR/restores\"\nexec \"$REAL\" \"$@\"");
    }
}

// A list that could not be put in force is tried again until it is, not
// left to the period (ten minutes).
TEST_P(Keeper, ListThatFailedIsRetriedUntilInForce) {
    startWith("20001", "", kLongPeriodMs);
    failingRestores(*tools);
    const std::string fail = tools->path() + "/fail";
    writeFile(fail, "");
    writeFile(dataList, "20002\n");
    ASSERT_TRUE(keeper->waitForLog("a list could not be put in force; trying again in 500 ms", kWaitMs))
        << keeper->log();
    ASSERT_EQ(unlink(fail.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return dataInForce("20002"); }, kWaitMs)) << keeper->log();
    EXPECT_TRUE(keeper->waitForLog("applied the data list of " + dataList + " after its file changed: uids 1", kWaitMs))
        << keeper->log();
    EXPECT_EQ(dataFate(20002), "refused");
}

// Each failure doubles the wait before the next try, from 250 ms up to the
// period or 16 s, whichever is shorter. The failures come from SIGHUP as
// fast as the keeper takes them (and from the retries and periods in
// between, which double the same way), so that the waits are read from
// the log without being waited for.
struct Backoff {
    const char* name;
    int periodMs;
    std::vector<std::string> waits;  // the first "trying again in" lines, in order
};

TEST_P(Keeper, RetriesWaitTwiceAsLongUpToThePeriodOr16Seconds) {
    const Backoff cases[] = {
        {"ShortPeriod", 3000, {"250", "500", "1000", "2000", "3000", "3000"}},
        {"LongPeriod", kLongPeriodMs, {"250", "500", "1000", "2000", "4000", "8000", "16000", "16000"}},
    };
    for (const Backoff& c : cases) {
        SCOPED_TRACE(c.name);
        startWith("20001", "", c.periodMs);
        failingRestores(*tools);
        writeFile(tools->path() + "/fail", "");
        // Lifted behind its back: every check fails, and every replace.
        ASSERT_TRUE(runTool(tools->v4(), {"-F", "blacklist-data"}));
        const std::string line = "a list could not be put in force; trying again in ";
        while (keeper->count(line) < c.waits.size()) {
            size_t seen = keeper->count(line);
            keeper->signal(SIGHUP);
            ASSERT_TRUE(keeper->waitForLog(line, kWaitMs, seen + 1)) << keeper->log();
        }
        std::vector<std::string> waits;
        std::istringstream log(keeper->log());
        for (std::string text; std::getline(log, text);) {
            size_t at = text.find(line);
            if (at != std::string::npos && waits.size() < c.waits.size()) {
                waits.push_back(text.substr(at + line.size(), text.find(" ms", at) - at - line.size()));
            }
        }
        EXPECT_EQ(waits, c.waits) << keeper->log();
        keeper.reset();
        ASSERT_EQ(unlink((tools->path() + "/fail").c_str()), 0);
    }
}

// SIGTERM and SIGINT arriving while a replace runs end the keeper once the
// replace is done, both families committed, with status 0.
TEST_P(Keeper, StopSignalDuringAReplaceEndsItOnceTheReplaceIsDone) {
    for (int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        tools->wrap("iptables-restore", "echo run >>\"$DIR/restores\"\nexec \"$REAL\" \"$@\"");
        startWith("20001", "", kLongPeriodMs);
        // A gate of its own each time: a gate's fifos stay in the tool directory.
        Gate gate(*tools, "restore-" + name);
        tools->wrap("iptables-restore", "gate restore-" + name + "\necho run >>\"$DIR/restores\"\nexec \"$REAL\" \"$@\"");
        const std::string next = signal == SIGTERM ? "20002" : "20003";
        writeFile(dataList, next + "\n");
        ASSERT_TRUE(gate.waitReached(kWaitMs)) << keeper->log();
        keeper->signal(signal);
        ASSERT_TRUE(gate.open());
        EXPECT_EQ(keeper->waitExit(kWaitMs), 0) << keeper->log();
        EXPECT_EQ(keeper->count("applied the data list of " + dataList + " after its file changed: uids 1"), 1u)
            << keeper->log();
        EXPECT_EQ(keeper->count(name + ": exiting; the lists in force stay in force"), 1u) << keeper->log();
        EXPECT_TRUE(dataInForce(next));
        keeper.reset();
    }
}

// A file the keeper cannot trust is refused with one line naming the fault,
// and the list it had stays in force. Each case puts "20002" (or a text
// that is no list) where the good "20001" was, in one step.
struct BadFile {
    const char* name;
    std::function<void(const std::string& lists, const std::string& file)> make;
    std::function<std::string(const std::string& lists, const std::string& file)> fault;
};

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string longList() {
    std::string text;
    while (text.size() <= (4u << 20)) text += "20002|";
    return text;
}

const BadFile kBadFiles[] = {
    {"NotAList", [](const std::string&, const std::string& f) { writeFile(f, "20002|2x\n"); },
     [](const std::string&, const std::string&) { return std::string("not a list: refused uid \"2x\""); }},
    {"NulByte", [](const std::string&, const std::string& f) { writeFile(f, std::string("20002\0", 6)); },
     [](const std::string&, const std::string&) { return std::string("not a list: a NUL byte at offset 5"); }},
    {"TwoNewlines", [](const std::string&, const std::string& f) { writeFile(f, "20002\n\n"); },
     [](const std::string&, const std::string&) { return std::string("not a list: refused uid \"20002\\x0a\""); }},
    {"TooLong", [](const std::string&, const std::string& f) { writeFile(f, longList()); },
     [](const std::string&, const std::string&) { return std::string("it is longer than 4194304 bytes"); }},
    {"Symlink",
     [](const std::string& l, const std::string& f) {
         writeFile(l + "/elsewhere", "20002\n");
         ASSERT_EQ(symlink((l + "/elsewhere").c_str(), (f + ".link").c_str()), 0);
         ASSERT_EQ(rename((f + ".link").c_str(), f.c_str()), 0);
     },
     [](const std::string&, const std::string&) { return std::string("the file is a symlink"); }},
    {"ReachedThroughSymlink",
     [](const std::string& l, const std::string& f) {
         std::string real = l + ".real";
         ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
         writeFile(real + "/data.list", "20002\n");
         writeFile(real + "/mms.list", "\n");
         ASSERT_EQ(symlink(real.c_str(), (l + ".old").c_str()), 0);
         exchange(l + ".old", l);
         (void)f;
     },
     [](const std::string& l, const std::string&) { return l + " is a symlink"; }},
    {"Fifo",
     [](const std::string&, const std::string& f) {
         ASSERT_EQ(mkfifo((f + ".fifo").c_str(), 0600), 0);
         ASSERT_EQ(rename((f + ".fifo").c_str(), f.c_str()), 0);
     },
     [](const std::string&, const std::string&) { return std::string("it is a fifo"); }},
    {"Directory",
     [](const std::string&, const std::string& f) {
         ASSERT_EQ(mkdir((f + ".dir").c_str(), 0700), 0);
         exchange(f + ".dir", f);
     },
     [](const std::string&, const std::string&) { return std::string("it is a directory"); }},
    {"ForeignOwner",
     [](const std::string&, const std::string& f) {
         writeFile(f, "20002\n", 0600, 10001);
     },
     [](const std::string&, const std::string&) {
         return std::string("it is owned by uid 10001, not by root or the writer uid 1000");
     }},
    {"GroupWritable", [](const std::string&, const std::string& f) { writeFile(f, "20002\n", 0620); },
     [](const std::string&, const std::string&) { return std::string("it is writable by group or others (mode 0620)"); }},
    {"OthersWritable", [](const std::string&, const std::string& f) { writeFile(f, "20002\n", 0602); },
     [](const std::string&, const std::string&) { return std::string("it is writable by group or others (mode 0602)"); }},
    {"DirectoryWritable",
     [](const std::string& l, const std::string& f) {
         // The directory first: a new list in it while it is still 0700
         // would be good input for a moment.
         ASSERT_EQ(chmod(l.c_str(), 0770), 0);
         writeFile(f, "20002\n");
     },
     [](const std::string& l, const std::string&) {
         return "its directory " + l + " is writable by group or others (mode 0770)";
     }},
    // An app that owns the lists' directory removes the list: that is no
    // empty list.
    {"DirectoryOfAnAppFileRemoved",
     [](const std::string& l, const std::string& f) {
         ASSERT_EQ(chown(l.c_str(), 10001, 10001), 0);
         ASSERT_EQ(unlink(f.c_str()), 0);
     },
     [](const std::string& l, const std::string&) {
         return "its directory " + l + " is owned by uid 10001, not by root or the writer uid 1000";
     }},
    // Anyone may move the lists' directory out of a parent open to all.
    {"ParentOpenToAllDirectoryMovedAway",
     [](const std::string& l, const std::string&) {
         ASSERT_EQ(chmod(parentOf(l).c_str(), 0777), 0);
         ASSERT_EQ(rename(l.c_str(), (l + ".old").c_str()), 0);
     },
     [](const std::string& l, const std::string&) {
         return "its directory " + parentOf(l) + " is writable by group or others (mode 0777)";
     }},
    // While the backup exists it is the list, and held to the same trust.
    {"BackupOfAnApp", [](const std::string&, const std::string& f) { writeFile(f + ".bak", "20002\n", 0600, 10001); },
     [](const std::string&, const std::string&) {
         return std::string("its backup data.list.bak is owned by uid 10001, not by root or the writer uid 1000");
     }},
    // Under the file's bound, over what the library lays (278,383 ranges).
    {"MoreRangesThanTheLibraryLays",
     [](const std::string&, const std::string& f) {
         std::string text;
         for (int i = 0; i < 300001; ++i) text += std::to_string(100000 + 2 * i) + "|";
         writeFile(f, text + "\n");
     },
     [](const std::string&, const std::string&) {
         return std::string("not a list the library can lay: 300001 ranges, at most 278383");
     }},
};

class KeeperBadFile : public Keeper {};

TEST_P(KeeperBadFile, EachIsRefusedAndTheLastGoodListStays) {
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.name);
        ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
        for (const char* leftover : {".real", ".old", ""}) removeTree(lists + leftover);
        ASSERT_EQ(mkdir(lists.c_str(), 0700), 0);
        startWith("20001", "", kShortPeriodMs);
        size_t before = restoreRuns();
        bad.make(lists, dataList);
        std::string line = "refused " + dataList + ": " + bad.fault(lists, dataList) +
                           "; the data list kept stays in force (uids 1)";
        ASSERT_TRUE(keeper->waitForLog(line, kWaitMs)) << keeper->log();
        // A few periods more: refused once, never applied.
        ASSERT_TRUE(keeper->waitForLog("checkDataBlacklist: in force, uids 1", kWaitMs,
                                       keeper->count("checkDataBlacklist: in force, uids 1") + 3))
            << keeper->log();
        EXPECT_EQ(keeper->count(line), 1u) << keeper->log();
        EXPECT_EQ(restoreRuns(), before);
        EXPECT_EQ(dataFate(20001), "refused");
        EXPECT_EQ(dataFate(20002), "sent");
        EXPECT_TRUE(keeper->running());
        keeper.reset();
    }
}

TEST_P(Keeper, BadFileAtStartLeavesTheTableAsItIs) {
    ASSERT_TRUE(replaceDataBlacklist("20001") == 1);
    writeFile(dataList, "20002\n", 0666);
    start(kShortPeriodMs);
    ASSERT_TRUE(keeper->waitForLog("refused " + dataList + ": it is writable by group or others (mode 0666); no data "
                                   "list read yet, the table is left as it is",
                                   kWaitMs))
        << keeper->log();
    ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: in force, uids 0", kWaitMs, 3)) << keeper->log();
    EXPECT_TRUE(dataInForce("20001"));
    EXPECT_EQ(dataFate(20001), "refused");
}

// A writer killed at each step of zuvctl write-list: before the temporary
// file is written, halfway through it, before its sync, before the rename
// and after it (before the directory's sync). The keeper only ever finds
// the old list or the new one, whole.
struct WriterStep {
    const char* step;
    bool newListLands;
};

TEST_P(Keeper, WriterKilledAtEachStepNeverLeavesAHalfList) {
    const WriterStep steps[] = {{"temporary", false}, {"write", false}, {"fsync", false},
                                {"rename", false},    {"dirsync", true}};
    startWith("20001", "", kLongPeriodMs);
    std::string current = "20001";
    for (const WriterStep& step : steps) {
        SCOPED_TRACE(step.step);
        std::string next = current == "20001" ? "20002|20004" : "20001";
        // A build under AddressSanitizer wants its runtime first; the
        // preloaded library comes before it, which is harmless here.
        const char* asan = getenv("ASAN_OPTIONS");
        std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                  (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0";
        ChildResult run = runCapture({"/usr/bin/env", std::string("LD_PRELOAD=") + KILL_AT_STEP_LIBRARY, asanOptions,
                                      std::string("ZUV_KILL_AT=") + step.step, ZUVCTL_BIN, "write-list", dataList,
                                      next});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, -1) << "the writer was not killed: " << run.err;
        if (step.newListLands) current = next;
        EXPECT_EQ(slurp(dataList), current + "\n");
        ASSERT_TRUE(waitUntil([&] { return dataInForce(current); }, kWaitMs)) << keeper->log();
        EXPECT_EQ(keeper->count("refused /"), 0u) << keeper->log();
    }
    EXPECT_EQ(dataFate(current == "20001" ? 20001 : 20002), "refused");
    // An unkilled writer's list comes in as well.
    ChildResult run = runCapture({ZUVCTL_BIN, "write-list", dataList, "20009"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(waitUntil([&] { return dataInForce("20009"); }, kWaitMs)) << keeper->log();
}

TEST_P(Keeper, ThousandRapidEditsEndWithTheLastInForce) {
    startWith("20001", "", kLongPeriodMs);
    for (int i = 0; i < 1000; ++i) {
        writeFile(dataList, std::to_string(30000 + i) + "|" + std::to_string(40000 + i) + "\n");
    }
    ASSERT_TRUE(waitUntil([&] { return dataInForce("30999|40999"); }, kWaitMs)) << keeper->log();
    EXPECT_EQ(dataFate(30999), "refused");
    EXPECT_EQ(dataFate(30998), "sent");
    EXPECT_TRUE(keeper->running());
}

TEST_P(Keeper, ToolLockHeldForSeveralPeriodsThenRepaired) {
    // The tampering passes the held lock with a lock file of its own, which
    // only a build that locks a file allows.
    if (GetParam().lock != ToolLock::File) GTEST_SKIP() << GetParam().name << " locks no file";
    // Each commit waits for the lock up to the time limit, then fails.
    startWith("20001", "", kShortPeriodMs, {"--time-limit", "500"});
    ToolLockHolder holder(GetParam(), lock, device);
    ASSERT_TRUE(holder.take());
    ProgramResult flush =
        runProgram({"/usr/bin/env", "XTABLES_LOCKFILE=" + dir + "/other.lock", tools->v4(), "-F", "blacklist-data"});
    ASSERT_EQ(flush.exitCode, 0) << flush.output;
    // Several periods with the commit failing: the keeper retries and stays.
    ASSERT_TRUE(keeper->waitForLog("a list could not be put in force; trying again in", 20000, 3)) << keeper->log();
    EXPECT_TRUE(keeper->running());
    EXPECT_FALSE(dataInForce("20001"));
    ASSERT_TRUE(holder.release());
    ASSERT_TRUE(keeper->waitForLog("repaired the data list (IPv4 and IPv6, uids 1)", 20000)) << keeper->log();
    EXPECT_TRUE(dataInForce("20001"));
    EXPECT_EQ(dataFate(20001), "refused");
}

// An app that binds the device tools' lock, as any app may on API 24, and
// keeps it: the keeper's repair waits half its limit, then commits through
// the kernel. The tampering goes around the held name with Debian's legacy
// tool, which takes a lock file instead.
class KeeperSquattedLock : public Keeper {};

TEST_P(KeeperSquattedLock, AnAppHoldingTheToolsLockKeepsNoListOutOfForce) {
    ZUV_NEED_KERNEL_TABLES();
    startWith("20001", "", kShortPeriodMs, {"--time-limit", "1000"});
    const pid_t app = fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        int fd = -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const char name[] = "xtables";
        memcpy(address.sun_path + 1, name, sizeof name - 1);
        if (setresgid(10001, 10001, 10001) != 0 || setresuid(10001, 10001, 10001) != 0 ||
            (fd = socket(AF_UNIX, SOCK_STREAM, 0)) < 0 ||
            bind(fd, reinterpret_cast<const sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name)) != 0) {
            _exit(1);
        }
        for (;;) pause();
    }
    const auto bound = [] {
        std::ifstream unix("/proc/net/unix");
        for (std::string line; std::getline(unix, line);) {
            if (line.size() >= 9 && line.compare(line.size() - 9, 9, " @xtables") == 0) return true;
        }
        return false;
    };
    for (int i = 0; i < 500 && !bound(); ++i) usleep(10000);
    EXPECT_TRUE(bound());
    ProgramResult flush = runProgram({"/usr/sbin/iptables-legacy", "-F", "blacklist-data"});
    EXPECT_EQ(flush.exitCode, 0) << flush.output;
    EXPECT_TRUE(keeper->waitForLog("repaired the data list (IPv4 and IPv6, uids 1)", kWaitMs)) << keeper->log();
    EXPECT_NE(keeper->log().find("IPv4 committed through the kernel, uids 1"), std::string::npos) << keeper->log();
    const std::string held = "(the tools' lock was held for 500 ms, by pid " + std::to_string(app) + ", uid 10001)";
    EXPECT_NE(keeper->log().find(held), std::string::npos)
        << keeper->log();
    EXPECT_TRUE(dataInForce("20001"));
    EXPECT_EQ(dataFate(20001), "refused");
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
}

// The device's kind of lock: the stand-in, then the builds ZUV_TEST_BACKENDS
// adds with it.
std::vector<Backend> socketBackends() {
    std::vector<Backend> all = {socketLockStandIn(SOCKET_LOCK_TOOL_BIN)};
    for (const Backend& backend : realBackends()) {
        if (backend.lock == ToolLock::AbstractSocket) all.push_back(backend);
    }
    return all;
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, Keeper, ::testing::ValuesIn(realBackends()), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, KeeperTampering, ::testing::ValuesIn(realBackends()), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, KeeperBadFile, ::testing::ValuesIn(realBackends()), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, KeeperSquattedLock, ::testing::ValuesIn(socketBackends()), backendName);

}  // namespace
}  // namespace zuv_test
