// zuvkeeper's watch of the filter tables, as it runs on a device: a real
// process whose period is ten minutes, so that only the watch explains a
// repair; the real tools (legacy and nft) in a private "device" namespace
// whose rmnet0 uplink is a veth pair into a private "network" namespace.
// Whether a list is in force is judged by the table (the library's check)
// and by real datagrams sent as the uid over rmnet0.
#include "child_capture.h"
#include "families.h"
#include "keeper_process.h"
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "tool_wrappers.h"
#include "uplinks.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zuv_test {
namespace {

constexpr uint16_t kPort = 9997;
constexpr int kLongPeriodMs = 600000;
// Bounds a working keeper meets at once; only a broken one runs into them.
constexpr int kWaitMs = 15000;
// What the keeper says when the kernel cannot tell it of a change (as under
// qemu's user mode, which implements neither interface).
const char kNoWatch[] = "cannot watch the filter tables through the kernel: ";

void writeFile(const std::string& path, const std::string& text) {
    std::string temporary = path + ".test-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ASSERT_EQ(chmod(temporary.c_str(), 0600), 0);
    ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0);
}

// A child of the test sending datagrams as uid to to:port over rmnet0
// until stopped: at full rate, or one a millisecond.
class Sender {
public:
    Sender(uid_t uid, const std::string& to, bool fullRate) {
        SocketAddress address = socketAddress(to, kPort);
        pid_ = fork();
        if (pid_ == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || !becomeUid(uid)) _exit(127);
            int fd = socket(address.family(), SOCK_DGRAM, 0);
            if (fd < 0) _exit(127);
            for (;;) {
                (void)sendto(fd, "x", 1, 0, address.get(), address.length);
                if (!fullRate) usleep(1000);
            }
        }
    }
    ~Sender() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A shell running one command over and over, with $T the IPv4 tool, in a
// process group of its own, until it is destroyed.
class ShellLoop {
public:
    ShellLoop(const std::string& tool, const std::string& command) {
        const std::string loop = "while true; do " + command + "; done";
        const std::string variable = "T=" + tool;
        pid_ = fork();
        if (pid_ == 0) {
            if (setpgid(0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
            execl("/usr/bin/env", "env", variable.c_str(), "/bin/sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Here as well: the group is there before the destructor kills it.
        if (pid_ > 0) (void)setpgid(pid_, pid_);
    }
    ~ShellLoop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ShellLoop(const ShellLoop&) = delete;
    ShellLoop& operator=(const ShellLoop&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class KeeperWatch : public ::testing::TestWithParam<Backend> {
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
        settings.tools(tools->v4(), tools->v6());
        char pattern[] = "/tmp/zuv-keeper-watch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The keeper trusts a list only in a directory, and one above it,
        // that no one else may write: not straight in /tmp.
        lists = dir + "/lists";
        ASSERT_EQ(mkdir(lists.c_str(), 0700), 0);
        writeFile(lists + "/data.list", "20001\n");
        writeFile(lists + "/mms.list", "20005\n");
    }

    void TearDown() override {
        keeper.reset();
        for (int fd : receivers) close(fd);
        if (!dir.empty()) (void)runCapture({"/bin/rm", "-rf", dir});
        inside.reset();
    }

    // Starts the keeper (through prefix, a command that runs it, when one
    // is given) and waits until both lists are in force.
    void start(int periodMs, const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> args(prefix.begin() + (prefix.empty() ? 0 : 1), prefix.end());
        std::vector<std::string> own = {"--data-list", lists + "/data.list", "--mms-list", lists + "/mms.list",
                                         "--period-ms", std::to_string(periodMs), "--iptables", tools->v4(),
                                         "--ip6tables", tools->v6(),       "--time-limit", "5000",
                                         "--lock",      privateLockPath()};
        if (!prefix.empty()) args.push_back(ZUVKEEPER_BIN);
        args.insert(args.end(), own.begin(), own.end());
        keeper = std::make_unique<KeeperProcess>(prefix.empty() ? ZUVKEEPER_BIN : prefix[0], args,
                                                 dir + "/keeper.log");
        ASSERT_TRUE(keeper->started());
        ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: ", kWaitMs)) << keeper->log();
        ASSERT_TRUE(waitUntil([&] { return inForce(); }, kWaitMs)) << keeper->log();
    }

    // The keeper with a long period whose watch runs; false (the test
    // skipped) where the kernel cannot tell it of a change.
    bool startWatching() {
        start(kLongPeriodMs);
        if (keeper->count(kNoWatch) != 0) {
            watchMissing = keeper->log();
            return false;
        }
        EXPECT_EQ(keeper->count("watching the filter tables through the kernel: "), 1u) << keeper->log();
        return true;
    }

    bool inForce() { return checkDataBlacklist("20001") == 1 && checkMmsBlacklist("20005") == 1; }

    // Waits until the keeper has been idle a while (no more lines coming),
    // then returns the log's length.
    size_t settledLog() {
        size_t length = keeper->log().size();
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            size_t now = keeper->log().size();
            quiet = now == length ? quiet + 1 : 0;
            length = now;
        }
        return length;
    }

    // What a datagram from uid over rmnet0 meets in IPv4 (or IPv6): "sent"
    // when it arrived, "refused" when the kernel refused it, "lost" else.
    std::string fateOf(uid_t uid, bool ipv6 = false) {
        static int serial = 0;
        std::string payload = "watch " + std::to_string(++serial);
        int sendErrno = sendAs(uid, ipv6 ? kMobile.farV6 : kMobile.farV4, kPort, payload);
        if (sendErrno == EPERM) return "refused";
        if (sendErrno != 0) return "send errno " + std::to_string(sendErrno);
        pollfd pfd{receivers[ipv6 ? 1 : 0], POLLIN, 0};
        char buf[256];
        while (poll(&pfd, 1, 2000) == 1) {
            ssize_t got = recv(pfd.fd, buf, sizeof buf, 0);
            if (got > 0 && std::string(buf, static_cast<size_t>(got)) == payload) return "sent";
        }
        return "lost";
    }

    LogCapture log;
    PrivateToolLock lock;
    NetNamespace device;
    NetNamespace network;
    std::unique_ptr<InsideNamespace> inside;
    std::vector<int> receivers;
    std::unique_ptr<ToolDir> tools;
    LibrarySettings settings;
    std::string dir;
    std::string lists;
    std::unique_ptr<KeeperProcess> keeper;
    std::string watchMissing;
};

#define START_WATCHING_OR_SKIP()                                                                  \
    do {                                                                                          \
        if (!startWatching()) GTEST_SKIP() << "the kernel cannot tell of a change: " << watchMissing; \
    } while (0)

// Each kind of foreign change, by a tool of the backend, then the lists as
// they must be: the data list (uid 20001 over rmnet0) and the MMS list.
struct ForeignChange {
    const char* name;
    std::string command;  // a shell command; $T is the IPv4 tool, $T6 the IPv6 one
    const char* checkLine;
    bool ipv6;  // the family changed, whose traffic tells
};

const ForeignChange kChanges[] = {
    // The IPv6 table alone, its own shape changed or not: first, before
    // the repairs of the others leave checks held back, whose reads of both
    // tables would find it anyway.
    {"Ipv6JumpDeleted", "$T6 -w -D OUTPUT -j blacklist-data", "checkDataBlacklist: IPv6 differs: no jump from OUTPUT",
     true},
    {"Ipv6RuleRewrittenToTheSameSize",
     "$T6 -w -R blacklist-data 1 -o rmnet+ -m owner --uid-owner 20009 -g blacklist-data-1",
     "checkDataBlacklist: IPv6 differs: chain altered: blacklist-data rule 1 is \"-A blacklist-data -o rmnet+ -m owner "
     "--uid-owner 20009 -g blacklist-data-1\", expected \"-A blacklist-data -o rmnet+ -m owner --uid-owner 20001 -g "
     "blacklist-data-1\"",
     true},
    {"JumpDeleted", "$T -w -D OUTPUT -j blacklist-data", "checkDataBlacklist: IPv4 differs: no jump from OUTPUT", false},
    {"ChainFlushed", "$T -w -F blacklist-data", "checkDataBlacklist: IPv4 differs: uid 20001 missing", false},
    {"AcceptAboveTheJump", "$T -w -I OUTPUT 1 -j ACCEPT",
     "differs: OUTPUT rule 1 \"-A OUTPUT -j ACCEPT\" may accept before the jump", false},
    {"RuleReplacedInPlace", "$T -w -R blacklist-data 1 -j RETURN",
     "checkDataBlacklist: IPv4 differs: chain altered: blacklist-data rule 1 is \"-A blacklist-data -j RETURN\"",
     false},
    // Same size, same count: on x_tables only a whole read of the table,
    // every second or so at this size, tells it from the table before.
    {"RuleRewrittenToTheSameSize", "$T -w -R blacklist-data 1 -o rmnet+ -m owner --uid-owner 20009 -g blacklist-data-1",
     "checkDataBlacklist: IPv4 differs: chain altered: blacklist-data rule 1 is \"-A blacklist-data -o rmnet+ -m owner "
     "--uid-owner 20009 -g blacklist-data-1\", expected \"-A blacklist-data -o rmnet+ -m owner --uid-owner 20001 -g "
     "blacklist-data-1\"",
     false},
    {"RestoreWithoutNoflush",
     "printf '*filter\\n:INPUT ACCEPT [0:0]\\n:FORWARD ACCEPT [0:0]\\n:OUTPUT ACCEPT [0:0]\\nCOMMIT\\n' | $T-restore -w",
     "checkDataBlacklist: IPv4 differs: chain blacklist-data missing", false},
};

TEST_P(KeeperWatch, EachForeignChangeIsUndoneWithinThePeriodsLongGap) {
    START_WATCHING_OR_SKIP();
    for (const ForeignChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        (void)settledLog();
        size_t repairs = keeper->count("repaired the data list (IPv4 and IPv6, uids 1)");
        ProgramResult run = runProgram(
            {"/usr/bin/env", "T=" + tools->v4(), "T6=" + tools->v6(), "/bin/sh", "-c", change.command});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_TRUE(keeper->waitForLog("repaired the data list (IPv4 and IPv6, uids 1)", kWaitMs, repairs + 1))
            << keeper->log();
        EXPECT_GE(keeper->count(change.checkLine), 1u) << keeper->log();
        ASSERT_TRUE(waitUntil([&] { return inForce(); }, kWaitMs)) << keeper->log();
        EXPECT_EQ(fateOf(20001, change.ipv6), "refused");
        EXPECT_EQ(fateOf(20002, change.ipv6), "sent");
    }
}

// netd's bandwidth chains keep quotas (and firewalls limits and nth
// counters) that the kernel updates per packet; neither they nor the
// counters of any rule are a change. Traffic through them at full rate
// starts no check; a change after it still does.
TEST_P(KeeperWatch, TrafficThroughCountingRulesStartsNoCheck) {
    START_WATCHING_OR_SKIP();
    (void)settledLog();
    const size_t checks = keeper->count("checkDataBlacklist: in force, uids 1");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-N", "bw_OUTPUT"},
             // No targets: every packet meets all three.
             {"-A", "bw_OUTPUT", "-o", "rmnet+", "-m", "quota", "--quota", "1000000000"},
             {"-A", "bw_OUTPUT", "-m", "limit", "--limit", "5/s"},
             {"-A", "bw_OUTPUT", "-m", "statistic", "--mode", "nth", "--every", "3", "--packet", "0"},
             {"-I", "OUTPUT", "1", "-j", "bw_OUTPUT"},
         }) {
        ASSERT_TRUE(runTool(tools->v4(), args));
    }
    // That change itself is checked (and passes: the chain only returns).
    ASSERT_TRUE(keeper->waitForLog("checkDataBlacklist: in force, uids 1", kWaitMs, checks + 1)) << keeper->log();
    const size_t before = settledLog();
    {
        Sender fast(20002, kMobile.farV4, true);
        ASSERT_TRUE(fast.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    // Several reads of the table after the traffic (a read every 100 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::string after = keeper->log().substr(before);
    EXPECT_EQ(after.find("checkDataBlacklist"), std::string::npos) << after;
    EXPECT_EQ(after.find("checkMmsBlacklist"), std::string::npos) << after;
    // The traffic went through the counting rules.
    ProgramResult listing = runProgram({tools->v4(), "-w", "-L", "bw_OUTPUT", "-v", "-x", "-n"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    std::istringstream rows(listing.output);
    std::string row;
    int counted = 0;
    for (int n = 0; std::getline(rows, row); ++n) {
        if (n < 2 || row.empty()) continue;  // the chain's name and the heads
        long packets = 0;
        std::istringstream(row) >> packets;
        EXPECT_GT(packets, 0) << listing.output;
        ++counted;
    }
    EXPECT_EQ(counted, 3) << listing.output;
    ASSERT_TRUE(runTool(tools->v4(), {"-D", "OUTPUT", "-j", "blacklist-data"}));
    EXPECT_TRUE(keeper->waitForLog("repaired the data list (IPv4 and IPv6, uids 1)", kWaitMs)) << keeper->log();
}

// Another program that deletes the jump again as soon as it is back: the
// keeper answers a few times a second at first, then ever more slowly,
// names the fight once a minute, and puts the list back once the other
// stops.
TEST_P(KeeperWatch, AFightIsBoundedAndNamed) {
    START_WATCHING_OR_SKIP();
    {
        ShellLoop fighter(tools->v4(), "$T -w -D OUTPUT -j blacklist-data 2>/dev/null");
        ASSERT_TRUE(fighter.started());
        ASSERT_TRUE(keeper->waitForLog("the data list was undone ", kWaitMs)) << keeper->log();
        // Held from here on: 0.5 s, then 1, 2 and 4, with up to three
        // repairs between two holds. A keeper without the bound repairs as
        // often as a repair takes, dozens of times in as long.
        const size_t repairsBefore = keeper->count("repaired the data list");
        std::this_thread::sleep_for(std::chrono::milliseconds(6000));
        EXPECT_LE(keeper->count("repaired the data list") - repairsBefore, 12u) << keeper->log();
    }
    // One line in the minute, however long the fight.
    EXPECT_EQ(keeper->count("the data list was undone "), 1u) << keeper->log();
    EXPECT_EQ(keeper->count(" times in the last minute: another program keeps changing the table against it; its "
                            "repairs are held back, the next in "),
              1u)
        << keeper->log();
    EXPECT_EQ(keeper->count("the MMS list was undone"), 0u) << keeper->log();
    ASSERT_TRUE(waitUntil([&] { return inForce(); }, 30000)) << keeper->log();
    EXPECT_EQ(fateOf(20001), "refused");
}

// Another program that changes the tables without pause, leaving the lists
// in force: each change prompts a check at first, then the checks wait,
// ever longer; a keeper without the bound checks back to back.
TEST_P(KeeperWatch, NonstopChangesAreCheckedAFewTimesASecondAtMost) {
    START_WATCHING_OR_SKIP();
    (void)settledLog();
    const size_t checksBefore = keeper->count("checkMmsBlacklist: in force, uids 1");
    const std::string loop = "end=$(($(date +%s) + 4)); while [ $(date +%s) -lt $end ]; do "
                             "$T -w -A OUTPUT -j RETURN; $T -w -D OUTPUT -j RETURN; done";
    ProgramResult busy = runProgram({"/usr/bin/env", "T=" + tools->v4(), "/bin/sh", "-c", loop});
    ASSERT_EQ(busy.exitCode, 0) << busy.output;
    // Up to four seconds: six at once, then holds of 0.5, 1 and 2 s with up
    // to six more between.
    const size_t checks = keeper->count("checkMmsBlacklist: in force, uids 1") - checksBefore;
    EXPECT_GE(checks, 1u) << keeper->log();
    EXPECT_LE(checks, 24u) << keeper->log();
    EXPECT_EQ(keeper->count("repaired"), 0u) << keeper->log();
    EXPECT_EQ(keeper->count("was undone"), 0u) << keeper->log();
    EXPECT_TRUE(inForce());
}

// Where the kernel refuses both interfaces (a preloaded library refuses
// them in the keeper alone), the keeper says why once and keeps to its
// period, which then repairs what the watch would have.
TEST_P(KeeperWatch, RefusedInterfaceFallsBackToThePeriodAndSaysSoOnce) {
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                              (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0";
    start(400, {"/usr/bin/env", std::string("LD_PRELOAD=") + REFUSE_KERNEL_WATCH_LIBRARY, asanOptions});
    const std::string why = GetParam().lock == ToolLock::None
                                ? "no netfilter netlink socket: Protocol not supported"
                                : "IPv4 x_tables: the kernel refused its table's info: Protocol not available";
    const std::string line = kNoWatch + why + "; a foreign change is found at the next period (400 ms)";
    ASSERT_TRUE(runTool(tools->v4(), {"-D", "OUTPUT", "-j", "blacklist-data"}));
    ASSERT_TRUE(keeper->waitForLog("repaired the data list (IPv4 and IPv6, uids 1)", kWaitMs)) << keeper->log();
    ASSERT_TRUE(keeper->waitForLog("checkMmsBlacklist: in force, uids 1", kWaitMs, 4)) << keeper->log();
    EXPECT_EQ(keeper->count(line), 1u) << keeper->log();
    EXPECT_EQ(keeper->count("cannot watch"), 1u) << keeper->log();
    EXPECT_EQ(keeper->count("watching"), 0u) << keeper->log();
    EXPECT_EQ(fateOf(20001), "refused");
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, KeeperWatch, ::testing::ValuesIn(realBackends()), backendName);

}  // namespace
}  // namespace zuv_test
