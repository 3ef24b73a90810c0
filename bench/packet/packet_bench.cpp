// What the blacklist costs a packet that it lets through: the send rate of
// a uid that is not listed, through a mobile and a Wi-Fi uplink, against
// the same rate through an empty firewall, measured beside it.
#include "firewall/rule_grammar.h"
#include "layout_texts.h"
#include "markdown.h"
#include "replace/layout.h"
#include "sections.h"
#include "testbed.h"
#include "timing.h"

#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <memory>

namespace bench {
namespace {

// A non-listed uid inside the span of the long alternating lists (odd, so
// never listed); for contiguous lists, the uid just past the end.
constexpr uint32_t ALTERNATING_SENDER = 11001;

struct PacketBackend {
    std::string name;
    std::string tool;
    std::string restore;
    std::unique_ptr<Testbed> empty;   // an empty filter table, for the reference rate
    std::unique_ptr<Testbed> loaded;  // the layout under test
};

struct Config {
    std::string layout;  // "per uid", "library", "tree 2/2", ...
    int uids;
    bool alternating;
    std::vector<Chain> chains;
    uint32_t sender;
    uint32_t listed;  // a listed uid, for the check that the layout blocks
};

// Rates per CPU-second of the sender and their ratios to the empty
// firewall; the same ratios of wall-clock rates beside them.
struct Figures {
    std::vector<double> rate, ratio, wallRatio;
};

void load(const PacketBackend& backend, const Testbed& bed, const std::vector<Chain>& chains, int quietFd) {
    bed.enter();
    requirePrivateNetns();
    int status = runWithInput({backend.restore}, wholeTableText(chains), quietFd);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(backend.name + ": restore of a " + std::to_string(ruleCount(chains)) + "-rule table failed");
    }
}

// The layout holds the rules it should and blocks what it should: a listed
// uid is refused on rmnet0 and passes wlan0, the sender passes both.
void check(const PacketBackend& backend, const Config& c) {
    std::string listing = firewallListing(backend.tool);
    size_t rules = 0;
    size_t from = 0;
    while ((from = listing.find("-A ", from)) != std::string::npos) {
        ++rules;
        from += 3;
    }
    std::string what = backend.name + ", " + c.layout + ", " + std::to_string(c.uids) + " uids";
    if (rules != ruleCount(c.chains) + 1) {
        fail(what + ": the table holds " + std::to_string(rules) + " rules");
    }
    const double moment = 0.02;
    if (c.uids > 0) {
        SendCount mobile = backend.loaded->send(c.listed, zuv_test::kMobile, moment);
        SendCount wifi = backend.loaded->send(c.listed, zuv_test::kWifi, moment);
        if (mobile.passed != 0 || mobile.refused == 0 || wifi.passed == 0) {
            fail(what + ": a listed uid is not blocked as it should be");
        }
    }
    for (const Uplink& link : UPLINKS) {
        if (backend.loaded->send(c.sender, link, moment).passed == 0) {
            fail(what + ": the sender is blocked on " + link.name);
        }
    }
}

// Two senders of the same uid bound to the same CPU, one in each testbed,
// take turns in short slices (ABBA, so that drift of the machine falls on
// both alike) until each has sent for about seconds.
void measurePair(const Testbed& a, const Testbed& b, uint32_t uid, const Uplink& link, double seconds,
                 SendCount* countA, SendCount* countB) {
    const double slice = 0.02;
    int cpu = sched_getcpu();
    Sender senderA(a, uid, link, cpu);
    Sender senderB(b, uid, link, cpu);
    senderA.slice(slice);
    senderB.slice(slice);
    *countA = SendCount{};
    *countB = SendCount{};
    auto add = [](SendCount* sum, const SendCount& part) {
        sum->passed += part.passed;
        sum->refused += part.refused;
        sum->seconds += part.seconds;
        sum->cpuSeconds += part.cpuSeconds;
    };
    int turns = std::max(2, static_cast<int>(std::lround(seconds / slice)));
    for (int i = 0; i < turns; ++i) {
        bool aFirst = (i % 2) == 0;
        add(aFirst ? countA : countB, (aFirst ? senderA : senderB).slice(slice));
        add(aFirst ? countB : countA, (aFirst ? senderB : senderA).slice(slice));
    }
}

std::string ratioCell(const Figures& f) { return fixed(median(f.ratio), 3) + " (" + spread(f.ratio) + ")"; }

}  // namespace

std::string runPacketPath(const Settings& settings, std::vector<Headline>* headlines, const std::string& plotData) {
    const std::vector<int> lengths = settings.quick ? std::vector<int>{0, 100} : std::vector<int>{0, 100, 500, 2000};
    const int longest = lengths.back();
    const int rounds = settings.quick ? 1 : 5;
    const double seconds = settings.quick ? 0.03 : 0.2;
    // Fan-out and leaf size of the trees tried beside the library's own
    // shape, on the longest alternating list.
    const std::vector<std::pair<size_t, size_t>> shapes =
        settings.quick ? std::vector<std::pair<size_t, size_t>>{{2, 2}}
                       : std::vector<std::pair<size_t, size_t>>{{2, 2}, {3, 2}, {3, 3}, {4, 1}, {4, 2}, {5, 2}, {6, 2}, {8, 8}};
    auto shapeName = [](std::pair<size_t, size_t> s) {
        return "tree " + std::to_string(s.first) + "/" + std::to_string(s.second);
    };
    const std::string ours = "library";
    // Other ways to test the interfaces, under the library's tree.
    struct FormName {
        const char* name;
        InterfaceForm form;
    };
    const std::vector<FormName> forms = {{"8 patterns, flat", InterfaceForm::FlatEight},
                                         {"flat", InterfaceForm::Flat},
                                         {"span first", InterfaceForm::SpanFirst},
                                         {"leave early", InterfaceForm::LeaveEarly}};

    std::vector<Config> configs;
    for (int n : lengths) {
        for (bool alternating : {false, true}) {
            if (n == 0 && alternating) {
                continue;
            }
            std::vector<uint32_t> uids = listedUids(n, alternating);
            uint32_t sender = alternating || n == 0 ? ALTERNATING_SENDER : static_cast<uint32_t>(FIRST_UID + n);
            uint32_t listed = static_cast<uint32_t>(FIRST_UID);
            configs.push_back({"per uid", n, alternating, perUidLayout(uids), sender, listed});
            if (n == 0) {
                continue;
            }
            configs.push_back({ours, n, alternating, libraryLayout(uids), sender, listed});
            if (n == longest && alternating) {
                for (const FormName& form : forms) {
                    configs.push_back({form.name, n, alternating, interfaceFormLayout(uids, form.form), sender, listed});
                }
                for (auto shape : shapes) {
                    configs.push_back(
                        {shapeName(shape), n, alternating, libraryLayout(uids, shape.first, shape.second), sender, listed});
                }
            }
        }
    }

    std::vector<PacketBackend> backends;
    backends.push_back({"iptables-legacy", LEGACY_TOOL, LEGACY_RESTORE, nullptr, nullptr});
    backends.push_back({"iptables-nft", NFT_TOOL, NFT_RESTORE, nullptr, nullptr});
    for (PacketBackend& backend : backends) {
        backend.empty = std::make_unique<Testbed>(backend.name + " (empty)", settings.firewallNs);
        backend.loaded = std::make_unique<Testbed>(backend.name + " (loaded)", settings.firewallNs);
        load(backend, *backend.empty, {}, settings.quietFd);
    }

    // figures[backend][config][uplink]
    std::vector<std::vector<std::vector<Figures>>> figures(
        backends.size(), std::vector<std::vector<Figures>>(configs.size(), std::vector<Figures>(2)));
    std::vector<std::vector<double>> emptyRates(backends.size() * 2);
    std::vector<std::vector<double>> emptyWallRates(backends.size() * 2);
    for (int round = 0; round < rounds; ++round) {
        fprintf(stderr, "zuv_bench: packet path, round %d of %d\n", round + 1, rounds);
        for (int b : roundOrder(round, static_cast<int>(backends.size()))) {
            PacketBackend& backend = backends[static_cast<size_t>(b)];
            for (int k : roundOrder(round, static_cast<int>(configs.size()))) {
                const Config& c = configs[static_cast<size_t>(k)];
                load(backend, *backend.loaded, c.chains, settings.quietFd);
                if (round == 0) {
                    check(backend, c);
                }
                for (int u : roundOrder(round + k, 2)) {
                    const Uplink& link = UPLINKS[u];
                    SendCount loaded;
                    SendCount reference;
                    measurePair(*backend.loaded, *backend.empty, c.sender, link, seconds, &loaded, &reference);
                    Figures& f = figures[static_cast<size_t>(b)][static_cast<size_t>(k)][static_cast<size_t>(u)];
                    f.rate.push_back(loaded.passedPerCpuSecond());
                    f.ratio.push_back(loaded.passedPerCpuSecond() / reference.passedPerCpuSecond());
                    f.wallRatio.push_back(loaded.passedPerSecond() / reference.passedPerSecond());
                    emptyRates[static_cast<size_t>(b) * 2 + static_cast<size_t>(u)].push_back(
                        reference.passedPerCpuSecond());
                    emptyWallRates[static_cast<size_t>(b) * 2 + static_cast<size_t>(u)].push_back(
                        reference.passedPerSecond());
                }
            }
        }
    }

    auto find = [&](const std::string& layout, int n, bool alternating) {
        for (size_t k = 0; k < configs.size(); ++k) {
            if (configs[k].layout == layout && configs[k].uids == n && configs[k].alternating == alternating) {
                return k;
            }
        }
        return configs.size();
    };

    FILE* plot = fopen(plotData.c_str(), "w");
    if (plot == nullptr) {
        fail("cannot write " + plotData);
    }
    fprintf(plot, "# uids, then the median ratio to the empty firewall (alternating uids) for legacy and nft:"
                  " per-uid rmnet0, per-uid wlan0, tree rmnet0, tree wlan0\n");
    for (int n : lengths) {
        fprintf(plot, "%d", n);
        for (size_t b = 0; b < backends.size(); ++b) {
            for (const std::string& layout : {std::string("per uid"), ours}) {
                size_t k = find(n == 0 ? "per uid" : layout, n, n != 0);
                for (size_t u = 0; u < 2; ++u) {
                    fprintf(plot, " %.4f", median(figures[b][k][u].ratio));
                }
            }
        }
        fprintf(plot, "\n");
    }
    if (fclose(plot) != 0) {
        fail("cannot write " + plotData);
    }

    std::string text = "## 4. Packet path\n\n";
    text += "What the data blacklist costs the packets it lets through. A sending namespace (the benchmark's own) "
            "holds two veth uplinks, `rmnet0` (matched by `rmnet+`) and `wlan0` (matched by no pattern), whose "
            "far ends live in a second namespace of its own, each with a bound UDP socket that never reads. A "
            "child running as a uid that is not listed sends 64-byte UDP datagrams over a connected socket as "
            "fast as one thread can; the rate is the "
            "datagrams the kernel took per second of the sender's own CPU time. That time holds all the kernel "
            "does for a datagram (OUTPUT, the veth and the far end's receive run in the sender's context here) "
            "and leaves out the time the shared machine gave to others; the ratios of wall-clock rates are shown "
            "beside them and say the same, with more scatter. Beside each measurement the same uid sends through a twin "
            "namespace whose filter table is empty: the two senders are bound to the same CPU and take turns "
            "in 20 ms slices (A B B A …, after a warm-up slice each) until each has sent for " + fixed(seconds, 2) +
            " s; the figure is the ratio of the two rates (1.0 = the blacklist costs nothing). Each table is written whole by "
            "one restore; in the first round each is checked: its rule count, a listed uid refused on rmnet0 "
            "and let through on wlan0, the sender let through on both. Median of " + std::to_string(rounds) +
            " rounds, with the rounds' range.\n\n";
    text += "Lists: *contiguous* 10000, 10001, …; *alternating* 10000, 10002, … (no two uids merge into a "
            "range). Sender: uid " + std::to_string(ALTERNATING_SENDER) +
            " for the alternating lists and the empty one (inside the span of the 2,000-uid list), the uid just "
            "past the last for contiguous ones. *per uid*: one rule per uid and pattern, as `enableData` lays "
            "them (`" + zuv::dataRuleLine("U", "P") + "`). *library*: the layout `replaceDataBlacklist` "
            "commits in IPv4 with its default table of 21 interfaces and their 21 464xlat tunnels (`zuv::layOut`): "
            "the first pattern's rule (`" +
            zuv::dataEntryLine("MIN-MAX", "rmnet+", zuv::subChainName(zuv::DATA_CHAIN, 1)) +
            "`) into a tree of uid-range chains entered with `-g`, leaves `-j REJECT`; then `wlan+` and `lo` "
            "`-j RETURN`; then the other patterns, those that begin alike behind one `-o PREFIX+ -g` test.\n\n";
    for (size_t b = 0; b < backends.size(); ++b) {
        text += "### " + backends[b].name + "\n\n";
        text += "Empty firewall: " + fixed(median(emptyRates[b * 2]) / 1e3, 0) + " k datagrams per CPU-second through "
                "rmnet0 (" + fixed(median(emptyWallRates[b * 2]) / 1e3, 0) + " k per wall-clock second), " +
                fixed(median(emptyRates[b * 2 + 1]) / 1e3, 0) + " k through wlan0 (" +
                fixed(median(emptyWallRates[b * 2 + 1]) / 1e3, 0) + " k); medians.\n\n";
        MarkdownTable table({"uids", "list", "layout", "rules", "rmnet0 rate", "rmnet0 / empty", "wall clock",
                             "wlan0 rate", "wlan0 / empty", "wall clock"});
        for (size_t k = 0; k < configs.size(); ++k) {
            const Config& c = configs[k];
            if (c.layout != "per uid" && c.layout != ours) {
                continue;
            }
            const auto& f = figures[b][k];
            table.row({std::to_string(c.uids), c.uids == 0 ? "–" : c.alternating ? "alternating" : "contiguous",
                       c.layout, std::to_string(ruleCount(c.chains)), fixed(median(f[0].rate) / 1e3, 1) + " k/s",
                       ratioCell(f[0]), fixed(median(f[0].wallRatio), 3), fixed(median(f[1].rate) / 1e3, 1) + " k/s",
                       ratioCell(f[1]), fixed(median(f[1].wallRatio), 3)});
        }
        text += table.render() + "\n";
    }

    text += "### Ways to test the interfaces, " + std::to_string(longest) + " alternating uids\n\n";
    text += "The library's tree under other top chains, measured in the same rounds: *8 patterns, flat*: the eight "
            "patterns of `enableData`, one rule each, as the library laid them before its table grew (the cost to "
            "beat); *flat*: the 42 IPv4 patterns of the default table, one rule each; *span first*: `-m owner ! "
            "--uid-owner MIN-MAX -j RETURN`, then *flat* (the sender is inside the span, as a listed app's "
            "neighbour is); *leave early*: the first pattern, `wlan+` and `lo` `-j RETURN`, then the other 41 "
            "one by one; *library*: *leave early* with the rest tested along shared prefixes.\n\n";
    MarkdownTable formsTable({"layout", "rules", "legacy rmnet0", "legacy wlan0", "nft rmnet0", "nft wlan0"});
    std::vector<std::string> formNames = {ours};
    for (const FormName& form : forms) formNames.push_back(form.name);
    for (const std::string& name : formNames) {
        const size_t f = find(name, longest, true);
        std::vector<std::string> row = {name, std::to_string(ruleCount(configs[f].chains))};
        for (size_t b = 0; b < backends.size(); ++b) {
            for (size_t u = 0; u < 2; ++u) row.push_back(ratioCell(figures[b][f][u]));
        }
        formsTable.row(row);
    }
    text += formsTable.render() + "\n";

    zuv::LayoutShape own = zuv::shapeFor(static_cast<size_t>(longest));
    text += "### Other tree shapes, " + std::to_string(longest) + " alternating uids\n\n";
    text += "The library's own layout code (`zuv::layOut` with a `LayoutShape`), with other fan-outs F and leaf "
            "sizes L: *tree F/L*. *library*: the shape it picks for this length, " + std::to_string(own.fanOut) +
            "/" + std::to_string(own.leafSize) + ". Measured in the same rounds as the tables above.\n\n";
    MarkdownTable shapesTable({"layout", "chains", "rules", "legacy rmnet0", "legacy wlan0", "nft rmnet0",
                               "nft wlan0"});
    std::vector<std::string> shown = {ours};
    for (auto shape : shapes) {
        shown.push_back(shapeName(shape));
    }
    for (const std::string& name : shown) {
        size_t k = find(name, longest, true);
        std::vector<std::string> row = {name, std::to_string(configs[k].chains.size()),
                                        std::to_string(ruleCount(configs[k].chains))};
        for (size_t b = 0; b < backends.size(); ++b) {
            for (size_t u = 0; u < 2; ++u) {
                row.push_back(ratioCell(figures[b][k][u]));
            }
        }
        shapesTable.row(row);
    }
    text += shapesTable.render() + "\n";

    struct Goal {
        size_t backend;
        size_t uplink;
        double least;
    };
    const Goal goals[] = {{0, 1, 0.95}, {1, 1, 0.85}};
    size_t k = find(ours, longest, true);
    // Through rmnet0, against the best tree shape of the same rounds: each
    // round's ratio of the library's rate to that shape's.
    for (size_t b = 0; b < backends.size(); ++b) {
        size_t best = k;
        for (auto shape : shapes) {
            const size_t other = find(shapeName(shape), longest, true);
            if (median(figures[b][other][0].ratio) > median(figures[b][best][0].ratio)) best = other;
        }
        std::vector<double> toBest;
        for (size_t r = 0; r < figures[b][k][0].ratio.size(); ++r) {
            toBest.push_back(figures[b][k][0].ratio[r] / figures[b][best][0].ratio[r]);
        }
        const double ratio = median(toBest);
        headlines->push_back({"Packet rate, " + std::to_string(longest) + " alternating uids, " + ours + ", rmnet0, " +
                                  backends[b].name + " (vs the best tree shape, " + configs[best].layout + ")",
                              fixed(ratio, 3) + "× (" + spread(toBest) + ")", "≥ 0.97×", meetsAtLeast(ratio, 0.97)});
    }
    for (const Goal& g : goals) {
        double ratio = median(figures[g.backend][k][g.uplink].ratio);
        headlines->push_back({"Packet rate, " + std::to_string(longest) + " alternating uids, " + ours + ", " +
                                  UPLINKS[g.uplink].name + ", " + backends[g.backend].name + " (vs empty)",
                              fixed(ratio, 3) + "× (" + spread(figures[g.backend][k][g.uplink].ratio) + ")",
                              "≥ " + fixed(g.least, 2) + "×", meetsAtLeast(ratio, g.least)});
    }
    text += "![Packet rate against list length, relative to an empty firewall](benchmarks-packets.png)\n\n";
    return text;
}

}  // namespace bench
