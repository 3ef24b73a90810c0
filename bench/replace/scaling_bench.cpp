// How the cost of replacing the data blacklist grows with the uid list, on
// both iptables backends: replaceDataBlacklist beside enableData (the old
// path, one tool run per rule), the floor, one bare restore per family of
// the very text the library commits, and an older build of the library
// loaded beside this one.
#include "firewall/interface_table.h"
#include "firewall/vocabulary.h"
#include "layout_texts.h"
#include "library_copy.h"
#include "markdown.h"
#include "reference_launchers.h"
#include "replace/layout.h"
#include "replace/restore_text.h"
#include "replace/saved_blacklist.h"
#include "replace/uid_set.h"
#include "sections.h"
#include "timing.h"
#include "tool_backends.h"
#include "zuv_data.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace bench {
namespace {

// Above this many uids enableData takes minutes a round; it is left out.
constexpr int ENABLE_DATA_LIMIT = 500;

// Adds the two namespaces to one backend's tool description. The constructor copies only the tools
// and leaves both namespaces default-made; runScaling assigns them before the first enter.
struct Backend : ToolBackend {
    explicit Backend(const ToolBackend& tools) : ToolBackend(tools) {}
    PrivateNetns oldPath;  // enableData's chain
    PrivateNetns newPath;  // replaceDataBlacklist's chains; the floor writes the same
};

// Seconds, and ratios of seconds, for one backend at one list size. replace, floor and
// replaceToFloor gain an entry in every round, before and replaceToBefore only when an older
// library is loaded, enable and enableToReplace only in the rounds enableData joins. So enable can
// be shorter than the rest, or empty, and must be tested before a median is taken.
struct Figures {
    std::vector<double> enable, replace, floor, replaceToFloor, enableToReplace, before, replaceToBefore;
};

// The sizes at which this build is held to the older one's speed.
bool judgedAgainstBefore(int uids) { return uids == 100 || uids == 500 || uids == 10000; }

std::string ratioCell(const std::vector<double>& ratios) {
    return ratios.empty() ? "–" : fixed(median(ratios), 2) + "× (" + spread(ratios) + ")";
}

// The check comes after the switch, so that it judges the namespace the tools are about to change.
void enter(const PrivateNetns& ns) {
    ns.enter();
    requirePrivateNetns();
}

// Callers start their status at -1, so the sign is tested before the wait macros decode it. A tool
// ended by a signal fails WIFEXITED and counts as a failure too.
bool exitedZero(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string listing(const ToolFamily& family) { return firewallListing(family.tool); }

// The text replaceDataBlacklist commits for this family now, given that the
// chains hold the list already.
std::string floorText(const ToolFamily& family, DataCtl::IptIpVersion version, const std::vector<uint32_t>& uids) {
    // The version picks the IPv4 or IPv6 form of the interface patterns. The saved table is read
    // from the current namespace, so the caller must have entered newPath and run a replace there
    // first; otherwise the text would be built on another starting state than the one the timed
    // floor meets.
    zuv::Layout layout =
        zuv::layOut(zuv::BlacklistKind::Data, zuv::interfacePatternsOf(zuv::DEFAULT_DATA_INTERFACES, version == DataCtl::IPT_V4), zuv::mergeRanges(uids));
    return zuv::replaceText(layout, zuv::readSavedBlacklist(savedFilterTable(family), zuv::DATA_CHAIN));
}

double timeReplace(const Backend& backend, const std::string& list) {
    // Built before the clock starts, so pointing the library at this backend's tools is not part
    // of the time, and kept in scope until the call has returned.
    LibrarySettings tools(backend.v4.tool, backend.v6.tool);
    int answer = 0;
    double seconds = timeSeconds([&] { answer = replaceDataBlacklist(list.c_str()); });
    // Only an answer of 1 is accepted, so a replace that failed early can't enter the figures as a
    // fast one.
    if (answer != 1) {
        fail(backend.name + ": replaceDataBlacklist answered " + std::to_string(answer));
    }
    return seconds;
}

// Does not switch namespace: the caller must already stand in the backend's newPath. The tool
// paths go in as arguments, where timeReplace sets them through LibrarySettings.
double timeBefore(const Backend& backend, const LibraryCopy& before, const std::string& list) {
    requirePrivateNetns();
    int answer = 0;
    double seconds = timeSeconds([&] { answer = before.replaceData(list, backend.v4.tool, backend.v6.tool); });
    if (answer != 1) {
        fail(backend.name + ": the older build's replaceDataBlacklist answered " + std::to_string(answer));
    }
    return seconds;
}

double timeFloor(const Backend& backend, const std::string& text4, const std::string& text6, int quietFd) {
    int status4 = -1;
    int status6 = -1;
    // Both families run one after the other inside one measurement, so the result is their sum,
    // comparable with a replaceDataBlacklist call that handles both. The statuses are judged only
    // after the clock has stopped.
    double seconds = timeSeconds([&] {
        status4 = runWithInput({backend.v4.restore, "--noflush", "-w"}, text4, quietFd);
        status6 = runWithInput({backend.v6.restore, "--noflush", "-w"}, text6, quietFd);
    });
    if (!exitedZero(status4) || !exitedZero(status6)) {
        fail(backend.name + ": the floor's restore failed");
    }
    return seconds;
}

}  // namespace

// Works through the list sizes one at a time: bring the chains of each backend to the steady
// state, prove that the variants leave equal tables, then time them in rounds. Only after the last
// size are the plot file, the Markdown section and the headlines made from the collected figures.
// The section is returned, the headlines are appended to the caller's vector. The steps after a
// fail call count on it not returning.
std::string runScaling(const Settings& settings, std::vector<Headline>* headlines, const std::string& plotData) {
    const std::vector<int> uidCounts =
        settings.quick ? std::vector<int>{1, 10} : std::vector<int>{1, 10, 100, 500, 1000, 10000};
    // enableData takes tens of seconds a round at 500 uids, so it joins
    // only the first rounds; replaceDataBlacklist and the floor run in all.
    const int rounds = settings.quick ? 2 : 11;
    // Stays null when no older library is given; each later use, from the rounds to the extra
    // table columns and the headline, is guarded by that.
    std::unique_ptr<LibraryCopy> before;
    if (!settings.beforeLibrary.empty()) {
        before.reset(new LibraryCopy(settings.beforeLibrary));
    }
    // A full run gives 5 rounds at 100 uids and 3 at 500. For 1000 and 10000 it would also say 3,
    // but withEnable rules those sizes out.
    auto enableRoundsFor = [&](int uids) { return settings.quick ? 2 : uids >= 500 ? 3 : 5; };

    std::vector<Backend> backends;
    for (const ToolBackend& tools : toolBackends()) backends.emplace_back(tools);
    // Each backend and each path in a namespace of its own: the backends
    // would see each other's tables in one, and the two paths lay the chain
    // out differently.
    for (Backend& backend : backends) {
        backend.oldPath = PrivateNetns(backend.name + ", enableData");
        backend.newPath = PrivateNetns(backend.name + ", replaceDataBlacklist");
    }

    // Keyed by the number of uids; the inner index is the backend's position in backends, as it is
    // for perBackend and texts.
    std::map<int, std::vector<Figures>> results;
    for (int uids : uidCounts) {
        fprintf(stderr, "zuv_bench: scaling, %d uids\n", uids);
        std::vector<uint32_t> listed = listedUids(uids, true);
        std::string list = uidListText(listed);
        // False for 1000 and 10000 uids. Their enable vectors then stay empty, which the table
        // shows as a dash and the plot as NaN.
        bool withEnable = uids <= ENABLE_DATA_LIMIT;
        std::vector<Figures> perBackend(backends.size());
        std::vector<std::pair<std::string, std::string>> texts;
        for (const Backend& backend : backends) {
            // Steady state for every timed run: the chains hold this list already.
            if (withEnable) {
                enter(backend.oldPath);
                // The time is thrown away; this run only puts the list into the chain.
                timeEnableData(backend.v4.tool, list);
                // Eight rules per uid, so 10 uids must leave 80. Only the IPv4 listing is counted,
                // as this path writes no IPv6 rules.
                if (dataRuleCount(listing(backend.v4)) != 8 * uids) {
                    fail(backend.name + ": enableData left another chain");
                }
            }
            enter(backend.newPath);
            timeReplace(backend, list);
            // These two listings are the reference for the older build and for the floor. Rounds
            // mix the variants in one namespace, which is fair only if each leaves exactly these
            // tables.
            std::string byLibrary4 = listing(backend.v4);
            std::string byLibrary6 = listing(backend.v6);
            if (before) {
                // Both builds start every run from the tables the other left:
                // they must lay the list out alike.
                timeBefore(backend, *before, list);
                if (listing(backend.v4) != byLibrary4 || listing(backend.v6) != byLibrary6) {
                    fail(backend.name + ": the older build left other tables than this one");
                }
            }
            // Taken once, after the chains hold the list. The text stays valid for every round
            // because each variant run in newPath leaves the same tables behind. The pairs are
            // appended in backend order, so texts[b] belongs to backends[b].
            texts.emplace_back(floorText(backend.v4, DataCtl::IPT_V4, listed), floorText(backend.v6, DataCtl::IPT_V6, listed));
            // An untimed trial run, so that a restore text that builds other tables stops the
            // benchmark before any round is measured.
            timeFloor(backend, texts.back().first, texts.back().second, settings.quietFd);
            if (listing(backend.v4) != byLibrary4 || listing(backend.v6) != byLibrary6) {
                fail(backend.name + ": the floor's restore built other tables than replaceDataBlacklist");
            }
        }
        for (int round = 0; round < rounds; ++round) {
            // At 500 uids in a full run, rounds 0 to 2 include enableData and rounds 3 to 10 go
            // without it.
            bool enableThisRound = withEnable && round < enableRoundsFor(uids);
            // The order depends on the round, so no backend keeps the same place throughout. b is
            // the backend's index and not its turn, which is why the figures are stored under
            // perBackend[b].
            for (int b : roundOrder(round, static_cast<int>(backends.size()))) {
                const Backend& backend = backends[static_cast<size_t>(b)];
                // NaN marks a variant that did not run. The pushes below repeat the conditions
                // under which enable and older are measured, so no NaN reaches a median.
                double enable = NAN;
                double replace = 0;
                double floor = 0;
                double older = NAN;
                // 0 is enableData, 1 replaceDataBlacklist, 2 the floor, 3 the older build. A
                // number whose condition doesn't hold matches no branch and is passed over. Each
                // branch enters its namespace before the timing function starts its clock, so
                // switching isn't measured.
                for (int variant : roundOrder(round, 4)) {
                    if (variant == 0 && enableThisRound) {
                        enter(backend.oldPath);
                        enable = timeEnableData(backend.v4.tool, list);
                    } else if (variant == 1) {
                        enter(backend.newPath);
                        replace = timeReplace(backend, list);
                    } else if (variant == 2) {
                        enter(backend.newPath);
                        const auto& text = texts[static_cast<size_t>(b)];
                        floor = timeFloor(backend, text.first, text.second, settings.quietFd);
                    } else if (variant == 3 && before) {
                        enter(backend.newPath);
                        older = timeBefore(backend, *before, list);
                    }
                }
                Figures& f = perBackend[static_cast<size_t>(b)];
                f.replace.push_back(replace);
                f.floor.push_back(floor);
                // Divided within the round, so that a slow spell of the machine weighs on both
                // sides: 30 ms against a floor of 25 ms gives 1.2. The median of these ratios can
                // differ from the ratio of the two medians.
                f.replaceToFloor.push_back(replace / floor);
                if (before) {
                    f.before.push_back(older);
                    f.replaceToBefore.push_back(replace / older);
                }
                if (enableThisRound) {
                    f.enable.push_back(enable);
                    f.enableToReplace.push_back(enable / replace);
                }
            }
        }
        results[uids] = perBackend;
    }
    // Ends in a fixed private namespace instead of the one the last variant happened to use.
    enter(backends[0].newPath);

    FILE* plot = fopen(plotData.c_str(), "w");
    if (plot == nullptr) {
        fail("cannot write " + plotData);
    }
    // The columns follow the order of backends, so this heading relies on toolBackends giving
    // legacy first and nft second. Each data line then has 1 + 2 × 3 = 7 fields.
    fprintf(plot, "# uids, then for legacy and for nft: enableData ms, replaceDataBlacklist ms, floor ms (NaN: not run)\n");
    for (int uids : uidCounts) {
        fprintf(plot, "%d", uids);
        for (const Figures& f : results[uids]) {
            // Seconds become milliseconds: 0.0421 prints as 42.1000. A missing enableData median
            // is written as NaN instead of being left out, so that later columns keep their
            // places.
            fprintf(plot, " %.4f %.4f %.4f", f.enable.empty() ? NAN : median(f.enable) * 1e3,
                    median(f.replace) * 1e3, median(f.floor) * 1e3);
        }
        fprintf(plot, "\n");
    }
    // Output is buffered, so a failed write may show only when the file is closed.
    if (fclose(plot) != 0) {
        fail("cannot write " + plotData);
    }

    std::string text = "## 3. Scaling\n\n";
    // The uid limit and the round counts are inserted from the values the run used: 11, 5 and 3 in
    // a full run, 2 each in a quick one. The sample uids, the 8 rules per uid and the "at 500
    // uids" are fixed words and must be kept in step with the code by hand.
    text += "Replacing the data blacklist over growing lists of alternating uids (10000, 10002, …: no two merge "
            "into a range, so the layout grows with the list), each backend and each path in a network namespace "
            "of its own. *replaceDataBlacklist*: the new path, IPv4 and IPv6 (one `-save -t filter` and one "
            "`-restore --noflush -w` per family). *floor*: one bare `-restore --noflush -w` per family of the "
            "same text, written by the benchmark before timing with the library's own layout and restore-text "
            "code from the same saved state; it is checked to leave the same `-S` listings in both families. "
            "*enableData*: the old path, IPv4 only, one tool run per rule (8 per uid, plus 4 to prepare the "
            "chain); left out above " + std::to_string(ENABLE_DATA_LIMIT) + " uids, where it takes minutes. "
            "Every timed run starts from the chains as the same list left them. Median of " +
            std::to_string(rounds) + " rounds; enableData joins the first " + std::to_string(enableRoundsFor(1)) +
            " (" + std::to_string(enableRoundsFor(500)) + " at 500 uids). The backends and the variants are "
            "interleaved in rotating order, every ratio is taken within a round; the rounds' range in brackets. "
            "Log off.";
    if (before) {
        text += " *before*: `replaceDataBlacklist` of the library as of commit " + settings.beforeName +
                ", built from that commit (Release) and loaded by path beside this build's "
                "(`dlopen` with `RTLD_DEEPBIND`, so that its tool paths are its own); it runs in the same "
                "rounds, in the same namespace and from the same tables as *replaceDataBlacklist* (both "
                "builds are checked to leave the same `-S` listings); *after / before* is this build's time "
                "over that one's, taken within each round.";
    }
    text += "\n\n";
    for (size_t b = 0; b < backends.size(); ++b) {
        text += "### " + backends[b].name + "\n\n";
        std::vector<std::string> header = {"uids", "enableData (IPv4)", "replaceDataBlacklist", "floor",
                                           "replace / floor", "enableData / replace"};
        // These three headings must stay in the order in which the cells are pushed for each row
        // below.
        if (before) {
            header.push_back("before (" + settings.beforeName + ")");
            header.push_back("before / floor");
            header.push_back("after / before");
        }
        MarkdownTable table(header);
        for (int uids : uidCounts) {
            const Figures& f = results[uids][b];
            // Testing f.enable also covers enableToReplace, since both are filled by the same
            // branch. Without the test min_element and max_element would return end() for an empty
            // vector, and that can't be dereferenced.
            std::vector<std::string> cells = {
                std::to_string(uids), f.enable.empty() ? "–" : millis(median(f.enable)),
                millis(median(f.replace)), millis(median(f.floor)), ratioCell(f.replaceToFloor),
                f.enable.empty() ? "–"
                                 : fixed(median(f.enableToReplace), 0) + "× (" +
                                       fixed(*std::min_element(f.enableToReplace.begin(), f.enableToReplace.end()), 0) +
                                       "–" +
                                       fixed(*std::max_element(f.enableToReplace.begin(), f.enableToReplace.end()), 0) +
                                       ")"};
            if (before) {
                std::vector<double> beforeToFloor;
                // before and floor both have one entry per round here, so equal indexes belong to
                // the same round.
                for (size_t r = 0; r < f.before.size(); ++r) {
                    beforeToFloor.push_back(f.before[r] / f.floor[r]);
                }
                cells.push_back(millis(median(f.before)));
                cells.push_back(ratioCell(beforeToFloor));
                cells.push_back(ratioCell(f.replaceToBefore));
            }
            table.row(cells);
        }
        text += table.render() + "\n";
    }

    // Goals: at most 1.2× the floor from 100 uids on; at least 100× faster
    // than enableData at 500 uids.
    for (size_t b = 0; b < backends.size(); ++b) {
        // worstAt 0 means that no size qualified; a quick run, with 1 and 10 uids, therefore adds
        // no headline. With medians of 1.05 at 100, 1.12 at 500 and 1.08 at 10000 uids the
        // headline reads 1.12× at 500 uids.
        double worst = 0;
        int worstAt = 0;
        for (int uids : uidCounts) {
            double r = median(results[uids][b].replaceToFloor);
            if (uids >= 100 && r > worst) {
                worst = r;
                worstAt = uids;
            }
        }
        if (worstAt > 0) {
            headlines->push_back({"replaceDataBlacklist / floor, worst from 100 uids on, " + backends[b].name,
                                  fixed(worst, 2) + "× at " + std::to_string(worstAt) + " uids",
                                  "≤ 1.20×", meetsAtMost(worst, 1.2)});
        }
        // The worst and worstAt in this block hide the outer pair. 1000 uids is in the table but
        // isn't judged here.
        if (before) {
            // The hardened path must stay as fast as the older one where it counts.
            double worst = 0;
            int worstAt = 0;
            for (int uids : uidCounts) {
                double r = median(results[uids][b].replaceToBefore);
                if (judgedAgainstBefore(uids) && r > worst) {
                    worst = r;
                    worstAt = uids;
                }
            }
            if (worstAt > 0) {
                headlines->push_back({"replaceDataBlacklist, this build / " + settings.beforeName +
                                          ", worst of 100, 500, 10000 uids, " + backends[b].name,
                                      fixed(worst, 2) + "× at " + std::to_string(worstAt) + " uids",
                                      "≤ 1.05×", meetsAtMost(worst, 1.05)});
            }
        }
        // Asks with count, because results[500] would insert an empty vector in a quick run and
        // indexing it with b would go out of bounds. When 500 was run, ENABLE_DATA_LIMIT still
        // lets enableData in, so the ratios exist; lowering that limit would leave them empty.
        if (results.count(500) != 0) {
            double speedUp = median(results[500][b].enableToReplace);
            headlines->push_back({"enableData / replaceDataBlacklist at 500 uids, " + backends[b].name,
                                  fixed(speedUp, 0) + "×", "≥ 100×", meetsAtLeast(speedUp, 100)});
        }
    }
    text += "![enableData, replaceDataBlacklist and the floor against the number of uids](benchmarks.png)\n\n";
    return text;
}

}  // namespace bench
