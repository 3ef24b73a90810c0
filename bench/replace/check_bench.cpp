// What asking whether a list is in force costs: checkDataBlacklist, which
// reads each family once and matches the chains against the list's layout,
// beside the reads alone (one bare "-save -t filter" per family), on both
// backends, with the chains holding the list as replaceDataBlacklist laid it.
#include "layout_texts.h"
#include "markdown.h"
#include "sections.h"
#include "timing.h"
#include "tool_backends.h"
#include "zuv_data.h"

#include <cstdio>

namespace bench {
namespace {

// Pairs a backend's tools with the namespace whose chains hold its list, so that one backend's
// rules are not in the table another one reads.
struct CheckedBackend {
    ToolBackend tools;
    PrivateNetns ns;
};

// The three vectors grow together, one entry per round, so the same index means the same round.
// Times are in seconds; checkToReads is their quotient.
struct Figures {
    std::vector<double> check, reads, checkToReads;
};

void enter(const CheckedBackend& backend) {
    backend.ns.enter();
    requirePrivateNetns();
}

// The settings are built before the clock starts and the answer is tested after it stops, so the
// time covers the call alone. An answer other than 1 goes to fail, because a check that found no
// match would not be the case being measured.
double timeCheck(const CheckedBackend& backend, const std::string& list) {
    LibrarySettings tools(backend.tools.v4.tool, backend.tools.v6.tool);
    int answer = 0;
    double seconds = timeSeconds([&] { answer = checkDataBlacklist(list.c_str()); });
    if (answer != 1) {
        fail(backend.tools.name + ": checkDataBlacklist answered " + std::to_string(answer) + " for a list in force");
    }
    return seconds;
}

// The captured tables are dropped unread, which leaves out the matching work that timeCheck
// includes.
double timeReads(const CheckedBackend& backend) {
    return timeSeconds([&] {
        savedFilterTable(backend.tools.v4);
        savedFilterTable(backend.tools.v6);
    });
}

}  // namespace

std::string runCheck(const Settings& settings, std::vector<Headline>* headlines) {
    const std::vector<int> uidCounts = settings.quick ? std::vector<int>{10} : std::vector<int>{500, 10000};
    const int rounds = settings.quick ? 2 : 11;
    std::vector<CheckedBackend> backends;
    for (const ToolBackend& tools : toolBackends()) {
        backends.push_back({tools, PrivateNetns(tools.name)});
    }

    std::string text = "## 7. Checking a list in force\n\n";
    text += "`checkDataBlacklist` over a list of alternating uids that the chains hold as `replaceDataBlacklist` "
            "laid it (checked to answer 1 every time), against *reads*: one bare `-save -t filter` per family, "
            "captured, which is what the check runs. Each backend in a network namespace of its own; median "
            "of " + std::to_string(rounds) + " rounds, backends and variants in rotating order, the ratio "
            "taken within each round, the rounds' range in brackets. Log off.\n\n";
    MarkdownTable table({"backend", "uids", "checkDataBlacklist", "reads", "check / reads"});
    for (int uids : uidCounts) {
        fprintf(stderr, "zuv_bench: check, %d uids\n", uids);
        const std::string list = uidListText(listedUids(uids, true));
        // The list is laid once per uid count, before the first round. Neither variant changes the
        // chains, so later rounds find it still in force.
        for (const CheckedBackend& backend : backends) {
            enter(backend);
            LibrarySettings tools(backend.tools.v4.tool, backend.tools.v6.tool);
            if (replaceDataBlacklist(list.c_str()) != 1) {
                fail(backend.tools.name + ": replaceDataBlacklist failed before the check");
            }
        }
        std::vector<Figures> figures(backends.size());
        for (int round = 0; round < rounds; ++round) {
            // The order turns from round to round, but b is the backend's own index, so its
            // results land in the same Figures wherever it ran.
            for (int b : roundOrder(round, static_cast<int>(backends.size()))) {
                const CheckedBackend& backend = backends[static_cast<size_t>(b)];
                enter(backend);
                double check = 0;
                double reads = 0;
                // Both variants run in each round before the ratio is taken; the rotation only
                // decides which goes first.
                for (int variant : roundOrder(round, 2)) {
                    if (variant == 0) {
                        check = timeCheck(backend, list);
                    } else {
                        reads = timeReads(backend);
                    }
                }
                Figures& f = figures[static_cast<size_t>(b)];
                f.check.push_back(check);
                f.reads.push_back(reads);
                // A median of these ratios can differ from the ratio of the medians. With checks
                // of 10, 12 and 30 ms beside reads of 5, 12 and 10 ms, the ratios are 2, 1 and 3,
                // median 2, while the medians 12 and 10 give 1.2.
                f.checkToReads.push_back(check / reads);
            }
        }
        for (size_t b = 0; b < backends.size(); ++b) {
            const Figures& f = figures[b];
            table.row({backends[b].tools.name, std::to_string(uids), millis(median(f.check)), millis(median(f.reads)),
                       fixed(median(f.checkToReads), 2) + "× (" + spread(f.checkToReads) + ")"});
            // Only the last uid count makes headlines, one per backend: 10000 uids in a full run,
            // 10 in a quick one.
            if (uids == uidCounts.back()) {
                headlines->push_back({"checkDataBlacklist at " + std::to_string(uids) + " uids, " +
                                          backends[b].tools.name + " (check / its two reads)",
                                      millis(median(f.check)) + ", " + fixed(median(f.checkToReads), 2) + "×",
                                      "reference", "–"});
            }
        }
    }
    // Back in the benchmark's own namespace, so that the backends' vanish
    // when they are let go, on the way out.
    settings.firewallNs.enter();
    text += table.render() + "\n";
    return text;
}

}  // namespace bench
