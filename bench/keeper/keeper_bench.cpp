// What zuvkeeper costs as it runs on a device: its CPU time and resident
// memory while idle (a check of both lists every period, nothing changed),
// whether its memory stays flat over 10,000 periods, and how long a block
// stays lifted: from a flushed chain to the repair, by the period and on a
// signal, and from a list file written to the new list in force. The keeper
// is the real program, started in each backend's own network namespace,
// its log in a file that the benchmark follows.
#include "layout_texts.h"
#include "testbed.h"
#include "library_settings.h"
#include "markdown.h"
#include "sections.h"
#include "timing.h"
#include "tool_backends.h"
#include "zuv_data.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#ifndef ZUV_BENCH_KEEPER_BIN
#error "ZUV_BENCH_KEEPER_BIN must name zuvkeeper"
#endif

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

void sleepMs(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000))); }

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeList(const std::string& path, const std::string& list) {
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << list << "\n";
        if (!out) fail("cannot write " + temporary);
    }
    if (chmod(temporary.c_str(), 0600) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        fail("cannot put " + path + " in place");
    }
}

// CPU seconds of a process and the children it has waited for.
double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 on; utime, stime, cutime, cstime are 14 to 17.
    for (int n = 3; n <= 17 && fields >> field; ++n) {
        if (n >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void stopAndReap(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A process that does nothing but wake every intervalMs: what the wakes
// alone of a watch at that interval cost on this machine.
class Waker {
public:
    explicit Waker(int intervalMs) {
        pid_ = fork();
        if (pid_ == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
            for (;;) (void)poll(nullptr, 0, intervalMs);
        }
        if (pid_ < 0) fail("cannot start the waker");
    }
    ~Waker() { stopAndReap(pid_, SIGKILL); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    double cpuSeconds() const { return cpuSecondsOf(pid_); }

private:
    pid_t pid_ = -1;
};

// The keeper, started in the current namespace, and its log followed line
// by line from where the last look ended.
class RunningKeeper {
public:
    RunningKeeper(const ToolBackend& tools, const std::string& dir, int periodMs,
                  const std::vector<std::string>& extra = {})
        : log_(dir + "/keeper.log") {
        std::vector<std::string> argv = {ZUV_BENCH_KEEPER_BIN, "--data-list", dir + "/data.list", "--mms-list",
                                         dir + "/mms.list",    "--period-ms", std::to_string(periodMs),
                                         "--iptables",         tools.v4.tool, "--ip6tables", tools.v6.tool,
                                         "--lock",             zuv_test::privateLockPath()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(&arg[0]);
        pointers.push_back(nullptr);
        int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) fail("cannot open " + log_);
        pid_ = fork();
        if (pid_ == 0) {
            // A benchmark that stops on a failure leaves no keeper behind.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || dup2(fd, 2) < 0) _exit(127);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
        close(fd);
        if (pid_ < 0) fail("cannot start zuvkeeper");
        reader_.open(log_);
    }
    ~RunningKeeper() { stopAndReap(pid_, SIGTERM); }
    RunningKeeper(const RunningKeeper&) = delete;
    RunningKeeper& operator=(const RunningKeeper&) = delete;

    pid_t pid() const { return pid_; }

    // Lines with text logged since the last look.
    int take(const std::string& text) {
        int found = 0;
        std::string line;
        for (;;) {
            std::streampos at = reader_.tellg();
            if (!std::getline(reader_, line) || reader_.eof()) {
                // A line not yet ended is read again at the next look.
                reader_.clear();
                reader_.seekg(at);
                return found;
            }
            if (line.find(text) != std::string::npos) ++found;
        }
    }

    // Waits until count more lines with text came (up to timeoutSeconds).
    void await(const std::string& text, int count = 1, double timeoutSeconds = 120, double pollMs = 1) {
        Clock::time_point start = Clock::now();
        int seen = 0;
        while ((seen += take(text)) < count) {
            if (secondsSince(start) > timeoutSeconds) fail("zuvkeeper did not log \"" + text + "\" in time");
            sleepMs(pollMs);
        }
    }

    // CPU seconds of the keeper and the tool runs it has waited for.
    double cpuSeconds() const { return cpuSecondsOf(pid_); }

    // VmRSS, kB.
    double residentKb() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
        }
        fail("no VmRSS for zuvkeeper");
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    std::ifstream reader_;
};

// "12.3 ms (10.1–15.2)": the median in milliseconds, the range in brackets.
std::string millisWithRange(const std::vector<double>& seconds) {
    return millis(median(seconds)) + " (" + millis(*std::min_element(seconds.begin(), seconds.end())) + "–" +
           millis(*std::max_element(seconds.begin(), seconds.end())) + ")";
}

// A check of the MMS list that found it in force: the last line of each
// period with nothing changed, and the first sign that the keeper's start
// is over (a start that had to apply the list logs it one period later).
const char kPeriodLine[] = "checkMmsBlacklist: in force";

void flushDataChain(const ToolBackend& tools) {
    if (runWithInput({tools.v4.tool, "-w", "-F", "blacklist-data"}, "", -1) != 0) fail("flush failed");
}

struct Backend {
    ToolBackend tools;
    PrivateNetns ns;
};

// A listed uid's app sending one datagram a millisecond through rmnet0 as
// long as it runs: a child of the benchmark, which counts the datagrams the
// kernel took (they passed OUTPUT) and reports them when told to stop.
class PacedSender {
public:
    PacedSender(uid_t uid, const std::string& to) {
        int control[2], result[2];
        if (pipe(control) != 0 || pipe(result) != 0) fail("no pipe for the sender");
        zuv_test::SocketAddress address = zuv_test::socketAddress(to, 9996);
        pid_ = fork();
        if (pid_ == 0) {
            close(control[1]);
            close(result[0]);
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || !zuv_test::becomeUid(uid)) _exit(127);
            int fd = socket(address.family(), SOCK_DGRAM, 0);
            fcntl(control[0], F_SETFL, O_NONBLOCK);
            long passed = 0;
            char c;
            while (read(control[0], &c, 1) < 0) {
                if (sendto(fd, "x", 1, 0, address.get(), address.length) == 1) ++passed;
                usleep(1000);
            }
            (void)!write(result[1], &passed, sizeof passed);
            _exit(0);
        }
        close(control[0]);
        close(result[1]);
        control_ = control[1];
        result_ = result[0];
    }
    ~PacedSender() { (void)stop(); }
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    long stop() {
        if (pid_ <= 0) return passed_;
        (void)!write(control_, "s", 1);
        if (read(result_, &passed_, sizeof passed_) != static_cast<ssize_t>(sizeof passed_)) passed_ = -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        close(control_);
        close(result_);
        pid_ = -1;
        return passed_;
    }

private:
    pid_t pid_ = -1;
    int control_ = -1;
    int result_ = -1;
    long passed_ = 0;
};


// A foreign change of the backend's kind: legacy loses the jump, nft gets
// an ACCEPT above it.
std::vector<std::string> foreignChange(const ToolBackend& tools, bool legacy) {
    return legacy ? std::vector<std::string>{tools.v4.tool, "-w", "-D", "OUTPUT", "-j", "blacklist-data"}
                  : std::vector<std::string>{tools.v4.tool, "-w", "-I", "OUTPUT", "1", "-j", "ACCEPT"};
}

// After a repair on nft the jump stands above the ACCEPT: the ACCEPT goes,
// for the next trial.
void undoForeignChange(const ToolBackend& tools, bool legacy) {
    if (legacy) return;
    if (runWithInput({tools.v4.tool, "-w", "-D", "OUTPUT", "-j", "ACCEPT"}, "", -1) != 0) {
        fail("cannot take the ACCEPT out");
    }
}

struct TamperFigures {
    std::vector<double> seconds;       // the foreign tool's start → repaired
    std::vector<double> fromExit;      // the foreign tool's exit (its change in the kernel) → repaired
    std::vector<double> out;           // the listed uid's datagrams out
    std::vector<double> replaceAlone;  // the repair's own replace, by the benchmark (empty: not measured)
};

// Trials of a foreign change undone by a keeper at its defaults, in a
// testbed of its own; with repairAlone, first the same trials' replace of
// the same list by the benchmark itself, with no keeper running: the
// repair's own time.
TamperFigures tamperTrials(const Settings& settings, const ToolBackend& tools, const std::string& dir, int uids,
                           int trials, bool repairAlone, std::mt19937* random) {
    Testbed bed("keeper watch, " + tools.name + ", " + std::to_string(uids) + " uids", settings.firewallNs);
    requirePrivateNetns();
    const bool legacy = tools.name.find("legacy") != std::string::npos;
    const std::vector<uint32_t> listed = listedUids(uids, true);
    const std::string list = uidListText(listed);
    TamperFigures figures;
    if (repairAlone) {
        LibrarySettings library(tools.v4.tool, tools.v6.tool);
        if (replaceDataBlacklist(list.c_str()) != 1) fail("the list could not be laid");
        for (int trial = 0; trial < trials; ++trial) {
            if (runWithInput(foreignChange(tools, legacy), "", -1) != 0) fail("the foreign change failed");
            Clock::time_point start = Clock::now();
            if (replaceDataBlacklist(list.c_str()) != 1) fail("the repair's replace failed");
            figures.replaceAlone.push_back(secondsSince(start));
            undoForeignChange(tools, legacy);
        }
    }
    writeList(dir + "/data.list", list);
    writeList(dir + "/mms.list", "");
    RunningKeeper keeper(tools, dir, 60000);
    keeper.await(kPeriodLine);
    // A change to its own commits is checked once more.
    sleepMs(uids > 500 ? 3000 : 1000);
    for (int trial = 0; trial < trials; ++trial) {
        PacedSender sender(listed[listed.size() / 2], zuv_test::kMobile.farV4);
        sleepMs(std::uniform_real_distribution<double>(50, 250)(*random));
        keeper.take("repaired the data list");
        Clock::time_point start = Clock::now();
        if (runWithInput(foreignChange(tools, legacy), "", -1) != 0) fail("the foreign change failed");
        Clock::time_point exited = Clock::now();
        keeper.await("repaired the data list", 1, 60, 0.2);
        figures.seconds.push_back(secondsSince(start));
        figures.fromExit.push_back(secondsSince(exited));
        sleepMs(50);
        figures.out.push_back(static_cast<double>(sender.stop()));
        undoForeignChange(tools, legacy);
        // Apart from the next trial's change: one foreign change each, not
        // a program changing the tables without pause; at 10,000 uids the
        // check after the repair takes longer.
        sleepMs(uids > 500 ? 3000 : 1500);
    }
    return figures;
}

std::string countsWithRange(const std::vector<double>& counts) {
    return fixed(median(counts), 0) + " (" + fixed(*std::min_element(counts.begin(), counts.end()), 0) + "–" +
           fixed(*std::max_element(counts.begin(), counts.end()), 0) + ")";
}

// One idle keeper: its namespace, its directory and the figures at the
// start of the window.
struct IdleKeeper {
    std::string backend;
    int uids = 0;
    int watchMs = 100;  // the keeper's default
    std::unique_ptr<PrivateNetns> ns;
    std::unique_ptr<RunningKeeper> keeper;
    std::string dir;
    double cpuAtStart = 0;
    double residentAtStart = 0;
    double residentAfterPeriod = 0;  // after the first period's checks in the window
};

// "+0.0 MB": a signed growth of kB in MB.
std::string growthMb(double kb) { return (kb < 0 ? "−" : "+") + fixed(std::abs(kb) / 1024, 1) + " MB"; }

}  // namespace

// The keeper with its defaults (a 60 s period, the table watch): how long
// a foreign change lifts a block, and what the watch costs while idle.
std::string runKeeperWatch(const Settings& settings, std::vector<Headline>* headlines, WatchParts parts) {
    const bool quick = settings.quick;
    const int trials = quick ? 2 : 9;
    const std::vector<int> idleUids = quick ? std::vector<int>{10} : std::vector<int>{500, 10000};
    const double idleSeconds = quick ? 2.0 : 600.0;
    const int tamperUids = quick ? 10 : 500;
    const int largeUids = quick ? 20 : 10000;
    const std::string dir = settings.workDir + "/keeper-watch";
    if (mkdir(dir.c_str(), 0700) != 0) fail("cannot make " + dir);
    std::mt19937 random(25);
    MarkdownTable window({"backend", "uids", "change", "change → in force again", "from the tool's start",
                          "listed uid's datagrams out", "goal", "met"});
    MarkdownTable large({"backend", "uids", "change", "the repair alone (a replace of the same list)",
                         "change → in force again", "from the tool's start", "listed uid's datagrams out", "goal",
                         "met"});
    for (const ToolBackend& tools : parts.tamper ? toolBackends() : std::vector<ToolBackend>()) {
        const bool legacy = tools.name.find("legacy") != std::string::npos;
        const std::string change = legacy ? "jump deleted" : "ACCEPT above the jump";
        fprintf(stderr, "zuv_bench: keeper watch tamper window, %s, %d uids\n", tools.name.c_str(), tamperUids);
        TamperFigures small = tamperTrials(settings, tools, dir, tamperUids, trials, false, &random);
        const double slowest = *std::max_element(small.fromExit.begin(), small.fromExit.end());
        const double mostOut = *std::max_element(small.out.begin(), small.out.end());
        const bool met = median(small.fromExit) <= 0.150 && slowest <= 0.250 && mostOut <= 250;
        window.row({tools.name, std::to_string(tamperUids), change, millisWithRange(small.fromExit),
                    millisWithRange(small.seconds), countsWithRange(small.out),
                    "median ≤ 150 ms, slowest ≤ 250 ms, ≤ 250 out", met ? "yes" : "**no**"});
        headlines->push_back({"keeper: foreign change → in force again, " + std::to_string(tamperUids) + " uids, " +
                                  tools.name + " (median; slowest; most datagrams out)",
                              millis(median(small.fromExit)) + "; " + millis(slowest) + "; " + fixed(mostOut, 0),
                              "≤ 150 ms; ≤ 250 ms; ≤ 250", met ? "yes" : "**no**"});

        fprintf(stderr, "zuv_bench: keeper watch tamper window, %s, %d uids\n", tools.name.c_str(), largeUids);
        TamperFigures big = tamperTrials(settings, tools, dir, largeUids, trials, true, &random);
        const double over = median(big.fromExit) - median(big.replaceAlone);
        const bool bigMet = over <= 0.100;
        large.row({tools.name, std::to_string(largeUids), change, millisWithRange(big.replaceAlone),
                   millisWithRange(big.fromExit), millisWithRange(big.seconds), countsWithRange(big.out),
                   "median ≤ the repair's + 100 ms", (bigMet ? "yes" : "**no**") + std::string(" (+") +
                                                         millis(over) + ")"});
        headlines->push_back({"keeper: foreign change → in force again, " + std::to_string(largeUids) + " uids, " +
                                  tools.name + " (median; the repair alone)",
                              millis(median(big.fromExit)) + "; " + millis(median(big.replaceAlone)),
                              "≤ the repair + 100 ms", bigMet ? "yes" : "**no**"});
    }

    // Idle: every backend and uid count at once, each keeper in a namespace
    // and a directory of its own; each keeper's CPU is its own process's.
    // Beside them, on legacy at the smaller count, a keeper reading the
    // tables half as often, and a process that only wakes as often as the
    // default reads: the share of a core its wakes alone cost here.
    std::vector<IdleKeeper> keepers;
    for (const ToolBackend& tools : parts.idle ? toolBackends() : std::vector<ToolBackend>()) {
        const bool legacy = tools.name.find("legacy") != std::string::npos;
        for (int uids : idleUids) {
            for (int watchMs : legacy && uids == idleUids.front() ? std::vector<int>{100, 200} : std::vector<int>{100}) {
                fprintf(stderr, "zuv_bench: keeper watch idle, %s, %d uids, watch %d ms\n", tools.name.c_str(), uids,
                        watchMs);
                IdleKeeper idle;
                idle.backend = tools.name;
                idle.uids = uids;
                idle.watchMs = watchMs;
                idle.ns.reset(new PrivateNetns("keeper watch idle, " + tools.name + ", " + std::to_string(uids) + ", " +
                                               std::to_string(watchMs)));
                idle.ns->enter();
                requirePrivateNetns();
                idle.dir = dir + "/idle-" + std::to_string(keepers.size());
                if (mkdir(idle.dir.c_str(), 0700) != 0) fail("cannot make " + idle.dir);
                writeList(idle.dir + "/data.list", uidListText(listedUids(uids, true)));
                writeList(idle.dir + "/mms.list", "");
                idle.keeper.reset(new RunningKeeper(tools, idle.dir, 60000, {"--watch-ms", std::to_string(watchMs)}));
                idle.keeper->await(kPeriodLine);
                keepers.push_back(std::move(idle));
            }
        }
    }
    settings.firewallNs.enter();
    std::unique_ptr<Waker> waker;
    double wakerAtStart = 0;
    if (!keepers.empty()) {
        sleepMs(2000);
        for (IdleKeeper& idle : keepers) {
            idle.keeper->take(kPeriodLine);
            idle.residentAtStart = idle.keeper->residentKb();
            idle.cpuAtStart = idle.keeper->cpuSeconds();
        }
        waker.reset(new Waker(100));
        wakerAtStart = waker->cpuSeconds();
        fprintf(stderr, "zuv_bench: keeper watch idle, %zu keepers for %.0f s\n", keepers.size(), idleSeconds);
        // The allocator keeps what the first check of a long list took
        // (the first period falls in the window): growth is judged from
        // after it.
        const double firstPeriodSeconds = std::min(idleSeconds, 90.0);
        sleepMs(firstPeriodSeconds * 1000);
        for (IdleKeeper& idle : keepers) idle.residentAfterPeriod = idle.keeper->residentKb();
        sleepMs((idleSeconds - firstPeriodSeconds) * 1000);
    }
    MarkdownTable idleTable({"backend", "uids", "watch", "window", "CPU (keeper and children)", "% of one core",
                             "goal", "met", "VmRSS at its start → after its first period → end", "flat"});
    for (IdleKeeper& idle : keepers) {
        const double used = idle.keeper->cpuSeconds() - idle.cpuAtStart;
        const double resident = idle.keeper->residentKb();
        const int checks = idle.keeper->take(kPeriodLine);
        const double share = used / idleSeconds * 100;
        const double goal = idle.uids <= 500 ? 0.05 : 0.5;
        const double growth = resident - idle.residentAfterPeriod;
        const bool flat = growth <= 64;
        const bool byDefault = idle.watchMs == 100;
        idleTable.row({idle.backend, std::to_string(idle.uids),
                       std::to_string(idle.watchMs) + " ms" + (byDefault ? " (default)" : ""),
                       fixed(idleSeconds, 0) + " s (checks in it: " + std::to_string(checks) + ")",
                       fixed(used, 2) + " s", fixed(share, 3) + " %", "≤ " + fixed(goal, 2) + " %",
                       share <= goal ? "yes" : "**no**",
                       fixed(idle.residentAtStart, 0) + " → " + fixed(idle.residentAfterPeriod, 0) + " → " +
                           fixed(resident, 0) + " kB (" + growthMb(growth) + " after the first period)",
                       flat ? "yes" : "**no**"});
        if (!byDefault) continue;
        headlines->push_back({"keeper idle with the watch, " + std::to_string(idle.uids) + " uids, " + idle.backend +
                                  " (% of one core; VmRSS growth after the first period)",
                              fixed(share, 3) + " %; " + growthMb(growth), "≤ " + fixed(goal, 2) + " %; flat",
                              share <= goal && flat ? "yes" : "**no**"});
    }
    std::string wakerLine;
    if (waker) {
        const double used = waker->cpuSeconds() - wakerAtStart;
        wakerLine = "A process beside them that only wakes every 100 ms (a `poll` with no descriptor) used " +
                    fixed(used, 2) + " s in the same window, " + fixed(used / idleSeconds * 100, 3) +
                    " % of one core: what ten wakes a second cost on this machine, before any work.\n\n";
        waker.reset();
    }
    for (IdleKeeper& idle : keepers) {
        idle.keeper.reset();
        (void)unlink((idle.dir + "/data.list").c_str());
        (void)unlink((idle.dir + "/mms.list").c_str());
        (void)unlink((idle.dir + "/keeper.log").c_str());
        (void)rmdir(idle.dir.c_str());
    }
    keepers.clear();
    settings.firewallNs.enter();
    (void)unlink((dir + "/data.list").c_str());
    (void)unlink((dir + "/mms.list").c_str());
    (void)unlink((dir + "/keeper.log").c_str());
    (void)rmdir(dir.c_str());
    return "### The table watch\n\nThe keeper with its defaults (period 60 s; on x_tables the tables' shape read every "
           "100 ms and the whole tables when it changed or every few seconds; nf_tables' notifications), the data "
           "list of alternating uids, the MMS list empty. *Change → in force again*: another tool's change (legacy: "
           "the jump deleted; nft: an ACCEPT put above it) timed from the tool's exit, its change then in the "
           "kernel, until the keeper's `repaired` line, the log polled every 0.2 ms; *from the tool's start* adds "
           "the tool's own run (starting, reading the table) before its change; a listed uid in the middle of the list sends one datagram "
           "a millisecond through rmnet0 from 50–250 ms before the change until 50 ms after the repair, and the "
           "datagrams the kernel took are counted. " +
           std::to_string(trials) + " trials; median, the range in brackets.\n\n" + window.render() +
           "\nAt " + std::to_string(largeUids) + " uids the goal is the repair's own time plus at most 100 ms: "
           "*the repair alone* is the same change undone by the benchmark's own replaceDataBlacklist of the same "
           "list, in the same namespace just before the keeper starts, " + std::to_string(trials) +
           " trials; *met* compares the medians and gives the difference.\n\n" + large.render() +
           "\n*Idle*: the keeper's CPU (user and system, its own and its reaped children's, from /proc) over a "
           "window with nothing changed, after its start had settled; the keepers of both backends and both uid "
           "counts idle at once, each in a namespace of its own, and on legacy at " +
           std::to_string(idleUids.front()) + " uids a keeper given `--watch-ms 200` beside the default. *Flat*: "
           "VmRSS grew by at most 64 kB from after the first period's checks to the end; the first check of the "
           "list in the window may leave the allocator holding more, once.\n\n" +
           idleTable.render() + "\n" + wakerLine;
}

std::string runKeeper(const Settings& settings, std::vector<Headline>* headlines) {
    const bool quick = settings.quick;
    const std::vector<int> uidCounts = quick ? std::vector<int>{10} : std::vector<int>{500, 10000};
    const int idlePeriodMs = quick ? 200 : 1000;
    const int idleRounds = quick ? 1 : 5;
    const double idleWindowSeconds = quick ? 1 : 8;
    const int flatPeriods = quick ? 200 : 10000;
    const int latencyTrials = quick ? 2 : 9;
    const int repairPeriodMs = quick ? 300 : 1000;
    std::vector<Backend> backends;
    for (const ToolBackend& tools : toolBackends()) backends.push_back({tools, PrivateNetns(tools.name)});
    const std::string dir = settings.workDir + "/keeper";
    if (mkdir(dir.c_str(), 0700) != 0) fail("cannot make " + dir);
    std::mt19937 random(18);

    std::string text = "## 9. The keeper\n\n";
    text += runKeeperWatch(settings, headlines, WatchParts());
    text += "zuvkeeper as a real process in each backend's own network namespace, the data list of alternating "
            "uids in its file, the MMS list empty, log to a file the benchmark follows.\n\n";

    // Idle: every period a check of both lists (one read per family), no
    // commit. Measured with a short period and scaled to the default: the
    // CPU of one period (the keeper's and its reaped tool runs', from
    // /proc/PID/stat) times 60 periods an hour.
    MarkdownTable idle({"backend", "uids", "CPU per period", "CPU s per hour at 60 s", "resident (VmRSS)"});
    for (int uids : uidCounts) {
        const std::string list = uidListText(listedUids(uids, true));
        for (Backend& backend : backends) {
            fprintf(stderr, "zuv_bench: keeper idle, %s, %d uids\n", backend.tools.name.c_str(), uids);
            backend.ns.enter();
            requirePrivateNetns();
            writeList(dir + "/data.list", list);
            writeList(dir + "/mms.list", "");
            RunningKeeper keeper(backend.tools, dir, idlePeriodMs);
            keeper.await(kPeriodLine);
            std::vector<double> perPeriod;
            double resident = 0;
            for (int round = 0; round < idleRounds; ++round) {
                double cpu = keeper.cpuSeconds();
                keeper.take(kPeriodLine);
                sleepMs(idleWindowSeconds * 1000);
                int periods = keeper.take(kPeriodLine);
                if (periods == 0) fail("no period passed");
                perPeriod.push_back((keeper.cpuSeconds() - cpu) / periods);
                resident = keeper.residentKb();
            }
            std::vector<double> perHour;
            for (double p : perPeriod) perHour.push_back(p * 60);
            idle.row({backend.tools.name, std::to_string(uids), millis(median(perPeriod)),
                      fixed(median(perHour), 2) + " (" + spread(perHour) + ")", fixed(resident / 1024, 1) + " MiB"});
            if (uids == uidCounts.back()) {
                headlines->push_back({"keeper idle at " + std::to_string(uids) + " uids, " + backend.tools.name +
                                          ", default period (CPU s per hour; resident)",
                                      fixed(median(perHour), 2) + " s/h; " + fixed(resident / 1024, 1) + " MiB",
                                      "reference", "–"});
            }
        }
    }
    text += "### Idle\n\nPeriod " + std::to_string(idlePeriodMs) + " ms, " + std::to_string(idleRounds) +
            " windows of " + fixed(idleWindowSeconds, 0) +
            " s each after the first check; CPU per period is the window's CPU (user and system, the keeper's "
            "and its tool runs') over the periods the log shows in it; per hour = per period × 60 (the default "
            "period, 60 s). /proc's CPU counts in ticks of 10 ms: a window holds a few of them per period at "
            "500 uids. Median, the windows' range in brackets; VmRSS at the last window.\n\n" +
            idle.render() + "\n";

    // Flat memory: the shortest period, so that 10,000 periods pass in
    // minutes; VmRSS after the first 100 and after the last.
    MarkdownTable flat({"backend", "uids", "periods", "VmRSS after 100", "VmRSS after all", "growth"});
    for (Backend& backend : backends) {
        fprintf(stderr, "zuv_bench: keeper memory over %d periods, %s\n", flatPeriods, backend.tools.name.c_str());
        backend.ns.enter();
        requirePrivateNetns();
        writeList(dir + "/data.list", uidListText(listedUids(500, true)));
        writeList(dir + "/mms.list", "");
        RunningKeeper keeper(backend.tools, dir, 1);
        keeper.await(kPeriodLine, 100, 600, 50);
        double early = keeper.residentKb();
        keeper.await(kPeriodLine, flatPeriods - 100, 1800, 200);
        double late = keeper.residentKb();
        flat.row({backend.tools.name, "500", std::to_string(flatPeriods), fixed(early, 0) + " kB", fixed(late, 0) + " kB",
                  fixed(late - early, 0) + " kB"});
        headlines->push_back({"keeper VmRSS growth over " + std::to_string(flatPeriods) + " periods, " +
                                  backend.tools.name,
                              fixed(late - early, 0) + " kB", "flat", late - early <= 64 ? "yes" : "**no**"});
    }
    text += "### Memory over many periods\n\nPeriod 1 ms (each period is then as long as its check), 500 uids; "
            "\"flat\" is met when VmRSS grew by at most 64 kB (a page table or a heap arena's slack).\n\n" +
            flat.render() + "\n";

    // Latencies, each a median of trials with its range.
    MarkdownTable latency({"backend", "uids", "flush → repaired, by the period (" + std::to_string(repairPeriodMs) +
                                                  " ms)",
                           "flush → repaired, on SIGHUP", "file written → in force"});
    for (int uids : uidCounts) {
        const std::vector<uint32_t> listed = listedUids(uids, true);
        const std::string list = uidListText(listed);
        std::vector<uint32_t> longer = listed;
        longer.push_back(listed.back() + 2);
        const std::string other = uidListText(longer);
        for (Backend& backend : backends) {
            fprintf(stderr, "zuv_bench: keeper latency, %s, %d uids\n", backend.tools.name.c_str(), uids);
            backend.ns.enter();
            requirePrivateNetns();
            writeList(dir + "/data.list", list);
            writeList(dir + "/mms.list", "");
            std::vector<double> byPeriod, bySignal, byFile;
            {
                RunningKeeper keeper(backend.tools, dir, repairPeriodMs);
                keeper.await(kPeriodLine);
                for (int trial = 0; trial < latencyTrials; ++trial) {
                    sleepMs(std::uniform_real_distribution<double>(0, repairPeriodMs)(random));
                    flushDataChain(backend.tools);
                    Clock::time_point start = Clock::now();
                    keeper.await("repaired the data list");
                    byPeriod.push_back(secondsSince(start));
                }
            }
            {
                RunningKeeper keeper(backend.tools, dir, 3600000);
                // No period comes within the hour: a SIGHUP, once the keeper
                // takes its signals ("started"), makes sure of the lists, and
                // its check's line says the start is over.
                keeper.await("started:");
                kill(keeper.pid(), SIGHUP);
                keeper.await(kPeriodLine);
                for (int trial = 0; trial < latencyTrials; ++trial) {
                    flushDataChain(backend.tools);
                    Clock::time_point start = Clock::now();
                    kill(keeper.pid(), SIGHUP);
                    keeper.await("repaired the data list");
                    bySignal.push_back(secondsSince(start));
                }
                for (int trial = 0; trial < latencyTrials; ++trial) {
                    writeList(dir + "/data.list", trial % 2 == 0 ? other : list);
                    Clock::time_point start = Clock::now();
                    keeper.await("after its file changed");
                    byFile.push_back(secondsSince(start));
                }
            }
            latency.row({backend.tools.name, std::to_string(uids), millisWithRange(byPeriod), millisWithRange(bySignal),
                         millisWithRange(byFile)});
            if (uids == uidCounts.back()) {
                double worst = *std::max_element(byFile.begin(), byFile.end());
                headlines->push_back({"keeper: list file written → in force, " + std::to_string(uids) + " uids, " +
                                          backend.tools.name + " (median; slowest)",
                                      millis(median(byFile)) + "; " + millis(worst), "≤ 1000 ms",
                                      worst <= 1.0 ? "yes" : "**no**"});
                headlines->push_back({"keeper: flushed chain → repaired on SIGHUP, " + std::to_string(uids) +
                                          " uids, " + backend.tools.name,
                                      millis(median(bySignal)), "reference", "–"});
            }
        }
    }
    text += "### How long a block stays lifted\n\n" + std::to_string(latencyTrials) +
            " trials each; median, the trials' range in brackets. *By the period*: the chain flushed at a "
            "random moment of the period, timed until the keeper's `repaired` line (written once the replace "
            "returned, the list in force); it waits for the next period, so it is at most the period plus the "
            "repair, and at the default 60 s period up to 60 s plus the repair. *On SIGHUP*: the repair alone "
            "(a check that fails, then a replace). *File written*: a list file renamed into place (one uid "
            "more, or one less) until the keeper's `applied` line: the inotify watch, the read of the file and "
            "a replace (a list new from its file is not checked first). The log is polled every millisecond.\n\n" +
            latency.render() + "\n";

    settings.firewallNs.enter();
    (void)unlink((dir + "/data.list").c_str());
    (void)unlink((dir + "/mms.list").c_str());
    (void)unlink((dir + "/keeper.log").c_str());
    (void)rmdir(dir.c_str());
    return text;
}

}  // namespace bench
