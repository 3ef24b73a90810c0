// What a replace of the list already in force costs (a read per family,
// nothing committed) against a replace that changes it (a read and a commit
// per family), on both backends: the price of re-applying an unchanged list,
// as a caller that keeps the block in force does.
#include "layout_texts.h"
#include "markdown.h"
#include "sections.h"
#include "timing.h"
#include "tool_backends.h"
#include "zuv_data.h"

#include <cstdio>

namespace bench {
namespace {

// The namespace keeps this backend's chains from one uid count to the next, so the list laid for a
// new count replaces the one before.
struct Backend {
    ToolBackend tools;
    PrivateNetns ns;
};

// Filled in step, one entry per round, with times in seconds and the quotient of that round's two
// times.
struct Figures {
    std::vector<double> reapply, change, reapplyToChange;
};

// Also used where no time is wanted, to lay a list or put it back. The result is then ignored, but
// an answer other than 1 still goes to fail.
double timeReplace(const Backend& backend, const std::string& list) {
    LibrarySettings tools(backend.tools.v4.tool, backend.tools.v6.tool);
    int answer = 0;
    double seconds = timeSeconds([&] { answer = replaceDataBlacklist(list.c_str()); });
    if (answer != 1) fail(backend.tools.name + ": replaceDataBlacklist answered " + std::to_string(answer));
    return seconds;
}

// The same shape of list one uid over: every range moves, none is in force.
std::vector<uint32_t> shifted(std::vector<uint32_t> uids) {
    // Works on its own copy, so the caller keeps the first list. For example, 2, 4, 6 become 3, 5,
    // 7, which share no uid with the original.
    for (uint32_t& uid : uids) ++uid;
    return uids;
}

}  // namespace

std::string runReapply(const Settings& settings, std::vector<Headline>* headlines) {
    const std::vector<int> uidCounts = settings.quick ? std::vector<int>{10} : std::vector<int>{100, 500, 10000};
    const int rounds = settings.quick ? 2 : 11;
    std::vector<Backend> backends;
    for (const ToolBackend& tools : toolBackends()) backends.push_back({tools, PrivateNetns(tools.name)});

    std::string text = "## 8. Re-applying an unchanged list\n\n";
    text += "`replaceDataBlacklist` of the list the chains already hold (*re-apply*: one read per family, "
            "nothing committed) against one of another list of the same shape, every uid one higher "
            "(*change*: a read and a commit per family; the chains are put back to the first list after "
            "each, untimed). Alternating uids; each backend in a network namespace of its own; median of " +
            std::to_string(rounds) + " rounds, backends and variants in rotating order, the ratio taken "
            "within each round, the rounds' range in brackets. Log off.\n\n";
    MarkdownTable table({"backend", "uids", "re-apply", "change", "re-apply / change"});
    for (int uids : uidCounts) {
        fprintf(stderr, "zuv_bench: re-apply, %d uids\n", uids);
        const std::vector<uint32_t> listed = listedUids(uids, true);
        const std::string list = uidListText(listed);
        const std::string other = uidListText(shifted(listed));
        // Lays the list outside the rounds. Without this, a first round that began with the
        // re-apply would time a real change.
        for (const Backend& backend : backends) {
            backend.ns.enter();
            requirePrivateNetns();
            timeReplace(backend, list);
        }
        std::vector<Figures> figures(backends.size());
        for (int round = 0; round < rounds; ++round) {
            for (int b : roundOrder(round, static_cast<int>(backends.size()))) {
                const Backend& backend = backends[static_cast<size_t>(b)];
                backend.ns.enter();
                requirePrivateNetns();
                double reapply = 0;
                double change = 0;
                // Both variants start and end with list in force, which is what allows their order
                // to turn from round to round.
                for (int variant : roundOrder(round, 2)) {
                    if (variant == 0) {
                        reapply = timeReplace(backend, list);
                    } else {
                        change = timeReplace(backend, other);
                        // Puts the first list back and drops the time. Left out, the next re-apply
                        // would have something to commit, and the next change would find other
                        // already in force and commit nothing.
                        timeReplace(backend, list);
                    }
                }
                Figures& f = figures[static_cast<size_t>(b)];
                f.reapply.push_back(reapply);
                f.change.push_back(change);
                // Below 1 the re-apply is the cheaper one: 10 ms against a change of 25 ms gives
                // 0.40. Pairing the times by round keeps a slow spell that hits both from skewing
                // the result.
                f.reapplyToChange.push_back(reapply / change);
            }
        }
        for (size_t b = 0; b < backends.size(); ++b) {
            const Figures& f = figures[b];
            table.row({backends[b].tools.name, std::to_string(uids), millis(median(f.reapply)),
                       millis(median(f.change)),
                       fixed(median(f.reapplyToChange), 2) + "× (" + spread(f.reapplyToChange) + ")"});
            // The headline comes from the largest count alone, 10000 uids in a full run or 10 in a
            // quick one.
            if (uids == uidCounts.back()) {
                headlines->push_back({"re-apply of an unchanged list at " + std::to_string(uids) + " uids, " +
                                          backends[b].tools.name + " (against a replace that changes it)",
                                      millis(median(f.reapply)) + ", " + fixed(median(f.reapplyToChange), 2) + "×",
                                      "reference", "–"});
            }
        }
    }
    // backends goes out of scope at the return, and a namespace that the process still occupied
    // could not vanish then, so the move has to come first.
    settings.firewallNs.enter();
    text += table.render() + "\n";
    return text;
}

}  // namespace bench
