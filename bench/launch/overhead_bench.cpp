// What the library adds to each tool run: enableData against a loop that
// makes exactly the same runs with nothing but posix_spawn and waitpid.
#include "library_copy.h"
#include "log_sinks.h"
#include "markdown.h"
#include "sections.h"
#include "timing.h"

#include <sched.h>

#include <memory>
#include <vector>

namespace bench {
namespace {

// One row of the table. runOverhead fills it by position, so a new or moved field means changing
// every initializer there.
struct Case {
    std::string name;
    std::string tool;
    bool firewall;  // a real firewall tool: private namespace, results checked
    // Highest accepted median of the per-round ratios of enableData (log off) to the spawn loop.
    double goal;
    int rounds;
    bool oneCpu;  // the benchmark and its children share one CPU, as on a busy device
};

// One entry per round in each vector, in round order. The vectors of a variant that did not run
// stay empty, and runOverhead relies on that to print dashes for the pipe loop.
struct Figures {
    std::vector<double> quiet, plain, logged, before, piped, quietRatio, loggedRatio, beforeRatio, afterToBefore,
        pipedRatio, quietToPiped;
};

// While it lives, this process (and every child it starts) runs on the CPU
// it is on now.
class OnOneCpu {
public:
    // Saves the current affinity mask before narrowing it, since the destructor needs it to undo
    // the binding. Children inherit the mask, which is how they end up on the same CPU.
    OnOneCpu() {
        saved_ = sched_getaffinity(0, sizeof old_, &old_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        // The order of the two tests matters: if the old mask could not be read, the binding is
        // not even tried.
        if (!saved_ || sched_setaffinity(0, sizeof one, &one) != 0) {
            fail("cannot bind the benchmark to one CPU");
        }
    }
    ~OnOneCpu() { sched_setaffinity(0, sizeof old_, &old_); }
    // A copy would restore the mask a second time, and could end the binding while the other
    // object still lives.
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;

private:
    cpu_set_t old_;
    bool saved_ = false;
};

// The older build gets the uid list as a writable, NUL-terminated buffer. It is built before the
// clock starts, so the copying is not charged to that build. An answer other than 1 counts as
// failure.
double timeBeforeEnableData(const LibraryCopy& before, const std::string& tool, const std::string& uids) {
    std::vector<char> list(uids.begin(), uids.end());
    list.push_back('\0');
    int answer = 0;
    double seconds = timeSeconds([&] { answer = before.enableData(list.data(), tool); });
    if (answer != 1) {
        fail("the older build's enableData with " + tool + " answered " + std::to_string(answer));
    }
    return seconds;
}

// Only the 8 rules per uid are counted, not the 4 preparing runs: 100 uids must leave 800 data
// rules, although enableData makes 804 runs.
void checkChain(const Case& c, int uids, const char* after) {
    int rules = dataRuleCount(firewallListing(c.tool));
    if (rules != 8 * uids) {
        fail(c.name + ": " + std::to_string(rules) + " data rules after " + after + ", expected " +
             std::to_string(8 * uids));
    }
}

// Runs one case: an untimed pass of each variant, then the timed rounds, then, for a firewall
// tool, a comparison of the tables left behind. A null before means there is no older build, and
// its variant is left out throughout.
Figures measure(const Case& c, const Settings& settings, int uids, const LibraryCopy* before) {
    // Comes before anything that runs the tool, because the variants change real firewall tables.
    if (c.firewall) {
        requirePrivateNetns();
    }
    // Held by pointer so that binding is optional, and declared here so that it covers the warm-up
    // and all rounds and ends when measure returns.
    std::unique_ptr<OnOneCpu> pinned;
    if (c.oneCpu) {
        pinned.reset(new OnOneCpu);
    }
    std::string list = uidList(uids);
    CommandTable commands = dataCommands(c.tool, uids);
    auto quiet = [&] { return timeEnableData(c.tool, list); };
    auto plain = [&] { return timeSpawnLoop(commands, settings.quietFd, !c.firewall); };
    auto logged = [&] {
        // Created inside the lambda so that the sink is in place for this variant alone and is
        // gone before the next one runs.
        LogToDevNull sink;
        return timeEnableData(c.tool, list);
    };

    // Dereferences before, so it may be called only when that is not null; each use below is
    // guarded for this.
    auto older = [&] { return timeBeforeEnableData(*before, c.tool, list); };
    auto piped = [&] { return timePipeLoop(commands); };
    // quiet, plain and logged always; the older build when there is one; the
    // pipe loop for the tool that always exits 0.
    std::vector<int> variants = {0, 1, 2};
    // The numbers are fixed names for the variants and also index times[] below, so the list may
    // have a gap: without an older build, an exit-0 case has {0, 1, 2, 4}.
    if (before != nullptr) variants.push_back(3);
    if (!c.firewall) variants.push_back(4);

    // Untimed first pass: builds the chain, warms caches and the page cache.
    quiet();
    plain();
    logged();
    if (before != nullptr) {
        older();
    }
    if (!c.firewall) {
        piped();
    }
    if (c.firewall) {
        checkChain(c, uids, "the spawn loop");
    }

    Figures f;
    for (int round = 0; round < c.rounds; ++round) {
        // Variants that do not run leave their slot at 0; the conditions below keep those zeros
        // out of the vectors and out of the divisions.
        double times[5] = {};
        for (int slot : roundOrder(round, static_cast<int>(variants.size()))) {
            // roundOrder deals in positions, not variant numbers: with {0, 1, 2, 4}, slot 3 means
            // variant 4, the pipe loop.
            const int variant = variants[static_cast<size_t>(slot)];
            times[variant] = variant == 0   ? quiet()
                             : variant == 1 ? plain()
                             : variant == 2 ? logged()
                             : variant == 3 ? older()
                                            : piped();
        }
        f.quiet.push_back(times[0]);
        f.plain.push_back(times[1]);
        f.logged.push_back(times[2]);
        // Both times come from the same round, so a slow spell of the machine weighs on both: 84
        // ms against 80 ms gives 1.05.
        f.quietRatio.push_back(times[0] / times[1]);
        f.loggedRatio.push_back(times[2] / times[1]);
        if (before != nullptr) {
            f.before.push_back(times[3]);
            f.beforeRatio.push_back(times[3] / times[1]);
            // Below 1 means that this build is faster than the older one.
            f.afterToBefore.push_back(times[0] / times[3]);
        }
        if (!c.firewall) {
            f.piped.push_back(times[4]);
            f.pipedRatio.push_back(times[4] / times[1]);
            f.quietToPiped.push_back(times[0] / times[4]);
        }
    }

    // The rotation decides which variant ran last, so each of the two is run once more, untimed,
    // right before its listing is taken. The library's listing has to be saved before plain()
    // rebuilds the chain; the two texts must then be equal.
    if (c.firewall) {
        quiet();
        checkChain(c, uids, "enableData");
        std::string byLibrary = firewallListing(c.tool);
        plain();
        if (firewallListing(c.tool) != byLibrary) {
            fail(c.name + ": the spawn loop built another table than enableData");
        }
    }
    return f;
}

}  // namespace

// Measures the cases one after another, adds a table row and one or two headlines for each, and
// returns the section as Markdown.
std::string runOverhead(const Settings& settings, std::vector<Headline>* headlines) {
    const int uids = settings.quick ? 10 : 100;
    const int runs = 8 * uids + 4;
    // The order counts: the text below takes its round numbers from cases[0] for the exit-0 tool
    // and cases[2] for iptables-legacy.
    const std::vector<Case> cases = {
        {"exit-0 tool", settings.exitZeroTool, false, 1.10, settings.quick ? 2 : 21, false},
        {"exit-0 tool, one CPU", settings.exitZeroTool, false, 1.10, settings.quick ? 2 : 21, true},
        {"iptables-legacy", LEGACY_TOOL, true, 1.05, settings.quick ? 2 : 11, false},
    };
    // Loaded once and kept for all cases. Left null when no path is set, which drops the variant,
    // its two columns and its paragraph together.
    std::unique_ptr<LibraryCopy> before;
    if (!settings.beforeLibrary.empty()) {
        before.reset(new LibraryCopy(settings.beforeLibrary));
    }

    std::vector<std::string> header = {"tool", "enableData, log off", "spawn loop", "ratio", "rounds' range", "goal",
                                       "met", "enableData, log to /dev/null", "ratio"};
    // The columns added here must match, in number and order, the cells pushed in the loop below:
    // 9 fixed, 2 for an older build, 2 for the pipe loop.
    if (before) {
        header.push_back("before (" + settings.beforeName + ") / spawn loop");
        header.push_back("after / before");
    }
    header.push_back("pipe loop / spawn loop");
    header.push_back("enableData / pipe loop");
    MarkdownTable table(header);
    for (const Case& c : cases) {
        Figures f = measure(c, settings, uids, before.get());
        double quiet = median(f.quiet);
        double plain = median(f.plain);
        double logged = median(f.logged);
        // The median of the rounds' ratios, which is what the goal is checked against, rather than
        // quiet / plain.
        double ratio = median(f.quietRatio);
        std::string goal = "≤ " + fixed(c.goal, 2) + "×";
        std::vector<std::string> cells = {c.name,
                                          millis(quiet) + " (" + micros(quiet / runs) + "/run)",
                                          millis(plain) + " (" + micros(plain / runs) + "/run)",
                                          times(ratio),
                                          spread(f.quietRatio),
                                          goal,
                                          meets(ratio, c.goal),
                                          millis(logged),
                                          times(median(f.loggedRatio))};
        if (before) {
            cells.push_back(times(median(f.beforeRatio)) + " (" + spread(f.beforeRatio) + ")");
            cells.push_back(times(median(f.afterToBefore)) + " (" + spread(f.afterToBefore) + ")");
        }
        // The firewall case has no pipe loop; dashes keep its row as long as the header.
        if (f.piped.empty()) {
            cells.push_back("–");
            cells.push_back("–");
        } else {
            cells.push_back(times(median(f.pipedRatio)) + " (" + spread(f.pipedRatio) + ")");
            cells.push_back(times(median(f.quietToPiped)) + " (" + spread(f.quietToPiped) + ")");
        }
        table.row(cells);
        headlines->push_back({"Overhead per rule, " + c.name + " (enableData / spawn loop)", times(ratio), goal,
                              meets(ratio, c.goal)});
        // The same ratio held to a tighter limit: 1.05 meets the 1.10 goal of the exit-0 cases but
        // misses this one.
        if (!c.firewall) {
            // What a launch may cost beyond a bare spawn and wait.
            headlines->push_back({"Launch cost, " + c.name + " (enableData / spawn loop)", times(ratio), "≤ 1.02×",
                                  meets(ratio, 1.02)});
        }
    }

    std::string text = "## 1. Overhead per rule\n\n";
    // The variable figures follow the settings, while the 4 and the 8 are written out and must
    // change along with the formula for runs.
    text += "`enableData` over " + std::to_string(uids) + " uids through the controller (after `initZuvDataCtl`): " +
            std::to_string(runs) + " tool runs (4 to prepare the chain, 8 rules per uid), against a loop in the " +
            "benchmark that makes the same " + std::to_string(runs) +
            " runs, with the same argument vectors, by `posix_spawn` and `waitpid` alone (the child's output to " +
            "/dev/null). Median of " + std::to_string(cases[0].rounds) + " rounds for the exit-0 tool and " +
            std::to_string(cases[2].rounds) + " for iptables-legacy; in each round every variant runs once, in rotating order, and the ratio is taken within " +
            "the round; the median of those ratios is shown, with their range. *One CPU*: the benchmark is bound to the "
            "CPU it is on for that case, and every child with it, so that the tool and the launcher take turns as "
            "on a busy device: a launch that sleeps and is woken more than the bare loop shows there. *Pipe loop*: the spawn loop "
            "with the child's output and errors sent to one pipe that the parent reads to its end before the wait "
            "(the least a launcher does that hands a tool's output on, as the library logs it); it runs in the "
            "exit-0 cases' rounds.";
    if (before) {
        text += " *before*: `enableData` of the library as of commit " + settings.beforeName +
                ", loaded by path beside this build (`dlopen` with `RTLD_DEEPBIND`) and timed in the same rounds.";
    }
    text += "\n\n";
    text += table.render();
    text += "\n*Log off*: a logger that drops every line is installed with `__android_log_set_logger`; liblog "
            "still formats each line. *Log to /dev/null*: liblog's own standard-error logger, with standard error "
            "pointed at /dev/null. The exit-0 tool is a static C++ program built in bench/ that returns 0 at once; "
            "iptables-legacy runs in the benchmark's own network namespace, with its own lock file, and both "
            "variants are checked to leave the same table.\n\n";
    return text;
}

}  // namespace bench
