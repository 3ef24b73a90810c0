// What the caller's own memory costs each run: enableData, and a fork-based
// launcher beside it, from a process holding more and more touched memory.
#include "ballast.h"
#include "markdown.h"
#include "sections.h"
#include "timing.h"

#include <map>

namespace bench {

// Each round maps every size in turn and times the launcher under it; once all sizes are done, it
// turns the times into ratios to the smallest size of that round. Medians over the rounds fill the
// table and the two entries appended to headlines, and the finished Markdown section is returned.
std::string runCallerMemory(const Settings& settings, std::vector<Headline>* headlines) {
    const int uids = settings.quick ? 10 : 100;
    const int rounds = settings.quick ? 2 : 11;
    // Under a large caller each fork-based run takes tens of milliseconds, so
    // that loop runs in the first round only: it is a reference, not a goal.
    const int forkRounds = 1;
    // Keep the sizes ascending: the first is the baseline of every ratio and the last is the one
    // the headlines and the goal refer to.
    const std::vector<size_t> sizesMiB = settings.quick ? std::vector<size_t>{16, 64} : std::vector<size_t>{16, 512, 2048};
    // Must match the number of runs one enableData call makes, as the per-run columns divide by
    // it: 100 uids give 8 * 100 + 4 = 804, and 10 give 84.
    const int runs = 8 * uids + 4;
    const double goal = 1.2;

    std::string list = uidList(uids);
    CommandTable commands = dataCommands(settings.exitZeroTool, uids);
    std::map<size_t, std::vector<double>> ours, forked, oursRatio, forkedRatio;

    // Results dropped: one warm-up pass of each loop before the first ballast is mapped, so that
    // first-run costs do not land on whichever size comes first.
    timeEnableData(settings.exitZeroTool, list);
    timeForkLoop(commands);
    for (int round = 0; round < rounds; ++round) {
        std::map<size_t, double> oursNow, forkedNow;
        for (int which : roundOrder(round, static_cast<int>(sizesMiB.size()))) {
            size_t mib = sizesMiB[static_cast<size_t>(which)];
            // The shift turns MiB into bytes, so 16 becomes 16777216. The ballast lives until the
            // end of this pass, which puts both variants under the same mapping and lets it go
            // before the next size is mapped.
            Ballast held(mib << 20);
            if (!held.ok()) {
                fail("cannot map and touch " + std::to_string(mib) + " MiB");
            }
            for (int variant : roundOrder(round, 2)) {
                if (variant == 1 && round >= forkRounds) {
                    continue;
                }
                if (variant == 0) {
                    oursNow[mib] = timeEnableData(settings.exitZeroTool, list);
                } else {
                    forkedNow[mib] = timeForkLoop(commands);
                }
            }
        }
        // A separate loop, because the order rotates and the baseline size may be timed last; its
        // figure has to be there before any ratio is taken. The baseline's own ratio is therefore
        // 1 in every round.
        for (size_t mib : sizesMiB) {
            ours[mib].push_back(oursNow[mib]);
            oursRatio[mib].push_back(oursNow[mib] / oursNow[sizesMiB.front()]);
            // Without this test, the later rounds would read absent map entries as 0 and push 0 /
            // 0, a NaN, into the ratios.
            if (round < forkRounds) {
                forked[mib].push_back(forkedNow[mib]);
                forkedRatio[mib].push_back(forkedNow[mib] / forkedNow[sizesMiB.front()]);
            }
        }
    }

    std::string base = std::to_string(sizesMiB.front()) + " MiB";
    MarkdownTable table({"caller holds", "enableData (our launcher)", "per run", "vs " + base, "rounds' range",
                         "fork + execv + waitpid loop", "per run", "vs " + base});
    for (size_t mib : sizesMiB) {
        double o = median(ours[mib]);
        double f = median(forked[mib]);
        // The ratio columns are medians of the per-round ratios, not quotients of the medians
        // beside them, so dividing two printed times can give a slightly different number.
        table.row({std::to_string(mib) + " MiB", millis(o), micros(o / runs), times(median(oursRatio[mib])), spread(oursRatio[mib]),
                   millis(f), micros(f / runs), times(median(forkedRatio[mib]))});
    }
    size_t top = sizesMiB.back();
    double topRatio = median(oursRatio[top]);
    headlines->push_back({"Caller's memory, enableData at " + std::to_string(top) + " MiB / at " + base,
                          times(topRatio), "≤ " + fixed(goal, 2) + "×", meets(topRatio, goal)});
    // Reported for comparison only: it has no goal, so a dash stands where the verdict would be.
    headlines->push_back({"Caller's memory, fork launcher at " + std::to_string(top) + " MiB / at " + base,
                          times(median(forkedRatio[top])) + " (" + micros(median(forked[top]) / runs) + "/run)",
                          "reference", "–"});

    std::string text = "## 2. The caller's memory\n\n";
    // The uids, runs, rounds, top size and goal come from the variables above, but "first round
    // only" and "single measurements" are fixed words that hold for forkRounds = 1; change them
    // together.
    text += "The same `enableData` (" + std::to_string(uids) + " uids, " + std::to_string(runs) +
            " runs of the exit-0 tool, log off) from the benchmark process while it holds private anonymous "
            "memory that it has mapped and written to page by page (huge pages refused with "
            "`MADV_NOHUGEPAGE`, as on the devices). Beside it, for reference, a loop in the benchmark that makes "
            "the same runs with `fork`, `execv` and `waitpid`, the way a fork-based launcher works. Median of " +
            std::to_string(rounds) +
            " rounds; each round maps every size in turn (rotating order) and runs our launcher under it; the "
            "ratios to " + base + " are taken within the round. The fork loop, whose runs take tens of "
            "milliseconds each under a large caller, runs in the first round only (beside ours, in the same "
            "mapping), so its figures are single measurements. Goal: our cost at " + std::to_string(top) +
            " MiB at most " + fixed(goal, 2) + "× our cost at " + base + ".\n\n";
    text += table.render() + "\n";
    return text;
}

}  // namespace bench
