// What the library adds to each tool run: enableData against a loop that
// makes exactly the same runs with nothing but posix_spawn and waitpid.
#include "log_sinks.h"
#include "markdown.h"
#include "sections.h"
#include "timing.h"

namespace bench {
namespace {

struct Case {
    std::string name;
    std::string tool;
    bool firewall;  // a real firewall tool: private namespace, results checked
    double goal;
    int rounds;
};

struct Figures {
    std::vector<double> quiet, plain, logged, quietRatio, loggedRatio;
};

// Counts the data rules the tool lists now and compares them with eight per uid: 100 uids must
// give 800 rules, the quick run's 10 must give 80. The last argument only names the preceding step
// in the message.
void checkChain(const Case& c, int uids, const char* after) {
    int rules = dataRuleCount(firewallListing(c.tool));
    if (rules != 8 * uids) {
        fail(c.name + ": " + std::to_string(rules) + " data rules after " + after + ", expected " +
             std::to_string(8 * uids));
    }
}

Figures measure(const Case& c, const Settings& settings, int uids) {
    if (c.firewall) {
        requirePrivateNetns();
    }
    std::string list = uidList(uids);
    CommandTable commands = dataCommands(c.tool, uids);
    auto quiet = [&] { return timeEnableData(c.tool, list); };
    auto plain = [&] { return timeSpawnLoop(commands, settings.quietFd, !c.firewall); };
    auto logged = [&] {
        LogToDevNull sink;
        return timeEnableData(c.tool, list);
    };

    // Untimed first pass: builds the chain, warms caches and the page cache.
    quiet();
    plain();
    logged();
    if (c.firewall) {
        checkChain(c, uids, "the spawn loop");
    }

    Figures f;
    for (int round = 0; round < c.rounds; ++round) {
        double times[3] = {};
        for (int variant : roundOrder(round, 3)) {
            times[variant] = variant == 0 ? quiet() : variant == 1 ? plain() : logged();
        }
        f.quiet.push_back(times[0]);
        f.plain.push_back(times[1]);
        f.logged.push_back(times[2]);
        f.quietRatio.push_back(times[0] / times[1]);
        f.loggedRatio.push_back(times[2] / times[1]);
    }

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

std::string runOverhead(const Settings& settings, std::vector<Headline>* headlines) {
    const int uids = settings.quick ? 10 : 100;
    const int runs = 8 * uids + 4;
    const std::vector<Case> cases = {
        {"exit-0 tool", settings.exitZeroTool, false, 1.10, settings.quick ? 2 : 21},
        {"iptables-legacy", LEGACY_TOOL, true, 1.05, settings.quick ? 2 : 11},
    };

    MarkdownTable table({"tool", "enableData, log off", "spawn loop", "ratio", "rounds' range", "goal", "met",
                         "enableData, log to /dev/null", "ratio"});
    for (const Case& c : cases) {
        Figures f = measure(c, settings, uids);
        double quiet = median(f.quiet);
        double plain = median(f.plain);
        double logged = median(f.logged);
        double ratio = median(f.quietRatio);
        std::string goal = "≤ " + fixed(c.goal, 2) + "×";
        table.row({c.name, millis(quiet) + " (" + micros(quiet / runs) + "/run)",
                   millis(plain) + " (" + micros(plain / runs) + "/run)", times(ratio), spread(f.quietRatio), goal, meets(ratio, c.goal),
                   millis(logged), times(median(f.loggedRatio))});
        headlines->push_back({"Overhead per rule, " + c.name + " (enableData / spawn loop)", times(ratio), goal,
                              meets(ratio, c.goal)});
    }

    std::string text = "## 1. Overhead per rule\n\n";
    text += "`enableData` over " + std::to_string(uids) + " uids through the controller (after `initZuvDataCtl`): " +
            std::to_string(runs) + " tool runs (4 to prepare the chain, 8 rules per uid), against a loop in the " +
            "benchmark that makes the same " + std::to_string(runs) +
            " runs, with the same argument vectors, by `posix_spawn` and `waitpid` alone (the child's output to " +
            "/dev/null). Median of " + std::to_string(cases[0].rounds) + " rounds for the exit-0 tool and " +
            std::to_string(cases[1].rounds) + " for iptables-legacy; in each round every variant runs once, in rotating order, and the ratio is taken within " +
            "the round; the median of those ratios is shown, with their range.\n\n";
    text += table.render();
    text += "\n*Log off*: a logger that drops every line is installed with `__android_log_set_logger`; liblog "
            "still formats each line. *Log to /dev/null*: liblog's own standard-error logger, with standard error "
            "pointed at /dev/null. The exit-0 tool is a static C++ program built in bench/ that returns 0 at once; "
            "iptables-legacy runs in the benchmark's own network namespace, with its own lock file, and both "
            "variants are checked to leave the same table.\n\n";
    return text;
}

}  // namespace bench
