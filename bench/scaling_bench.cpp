// How the cost of enableData grows with the uid list, on both iptables
// backends, against the floor: one iptables-restore writing the same chain.
#include "markdown.h"
#include "reference_launchers.h"
#include "sections.h"
#include "timing.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

namespace bench {
namespace {

// Filled by position in runScaling, so the order of the members matters.
struct Backend {
    std::string name;
    std::string tool;
    std::string restore;
    Netns ns;
};

// Both variants run in every round, so the three vectors have equal length and index r is the same
// round in each.
struct Figures {
    std::vector<double> enable, floor, ratio;
};

// Must be called before any tool is run for a backend; the tools act on whatever namespace the
// process is in.
void enter(const Backend& backend) {
    std::string why;
    if (!switchToNetns(backend.ns, &why)) {
        fail(backend.name + ": " + why);
    }
    requirePrivateNetns();
}

// Holds one restore input open for repeated runs.
class RestoreInput {
public:
    // Writes the text, reopens the file read-only and removes its name. fclose belongs to the
    // condition because buffered bytes may fail to reach the file only then.
    RestoreInput(const std::string& path, const std::string& text) {
        FILE* file = fopen(path.c_str(), "w");
        if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size() || fclose(file) != 0) {
            fail("cannot write " + path);
        }
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            fail("cannot open " + path);
        }
        // The open descriptor keeps the contents readable after the name is gone, so nothing is
        // left in the work directory however the run ends later.
        unlink(path.c_str());
    }
    ~RestoreInput() { close(fd_); }
    // The destructor closes fd_, so a copy would close the same descriptor twice. This is why the
    // inputs are held through unique_ptr.
    RestoreInput(const RestoreInput&) = delete;
    RestoreInput& operator=(const RestoreInput&) = delete;
    // A finished restore has read to the end of the file. Without the seek a later run on this
    // descriptor would find no input and would write no rules.
    int rewound() const {
        lseek(fd_, 0, SEEK_SET);
        return fd_;
    }

private:
    int fd_ = -1;
};

double timeRestore(const Backend& backend, const RestoreInput& input, int quietFd) {
    // An argv needs writable char pointers, hence the local strings, which must live until the
    // spawned tool has been waited for.
    std::string path = backend.restore;
    std::string noflush = "--noflush";
    char* argv[] = {path.data(), noflush.data(), nullptr};
    // Rewound before the clock starts, so that the timed part is the tool run alone.
    int fd = input.rewound();
    int status = -1;
    double seconds = timeSeconds([&] { status = spawnWithInput(argv, fd, quietFd); });
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(backend.name + ": iptables-restore --noflush failed");
    }
    return seconds;
}

}  // namespace

// For each list size, enableData sets the reference table, one restore is checked against it, and
// then the two are timed in alternating order. The plot file and the Markdown tables are made from
// the stored rounds once all sizes are done.
std::string runScaling(const Settings& settings, const std::string& plotData) {
    const std::vector<int> uidCounts = settings.quick ? std::vector<int>{1, 10} : std::vector<int>{1, 10, 50, 100, 200, 500};
    // The largest list takes tens of seconds a round on each backend.
    auto roundsFor = [&](int uids) { return settings.quick ? 2 : uids >= 500 ? 3 : 5; };

    // The legacy backend uses the namespace handed in through settings; the nft one starts with an
    // empty handle that is filled just below.
    std::vector<Backend> backends = {{"iptables-legacy", LEGACY_TOOL, LEGACY_RESTORE, settings.firewallNs},
                                     {"iptables-nft", NFT_TOOL, NFT_RESTORE, {}}};
    // Each backend in a namespace of its own: the two would see each other's
    // tables in one.
    std::string why;
    // This also moves the process into the new namespace, which is why enter is called for each
    // backend from here on.
    if (!enterFreshNetns(&backends[1].ns, &why)) {
        fail("iptables-nft: " + why);
    }

    std::map<int, std::vector<Figures>> results;
    for (int uids : uidCounts) {
        std::string list = uidList(uids);
        std::vector<Figures> perBackend(backends.size());
        // Filled in backend order, so inputs[b] belongs to backends[b]. They last for one list
        // size and are closed before the next.
        std::vector<std::unique_ptr<RestoreInput>> inputs;
        for (const Backend& backend : backends) {
            enter(backend);
            // Steady state for every timed run: the chain holds this list already.
            timeEnableData(backend.tool, list);
            // The reference for the restore below. Its rule count is checked first, 400 for 50
            // uids, so that two equally wrong tables can't pass as equal.
            std::string byLibrary = firewallListing(backend.tool);
            if (dataRuleCount(byLibrary) != 8 * uids) {
                fail(backend.name + ": enableData left " + std::to_string(dataRuleCount(byLibrary)) + " rules");
            }
            // The backend and the size are part of the file name, as in restore-iptables-nft-50,
            // so the inputs of one size don't overwrite each other.
            inputs.push_back(std::make_unique<RestoreInput>(
                settings.workDir + "/restore-" + backend.name + "-" + std::to_string(uids), restoreInput(uids)));
            // An untimed run whose listing must equal enableData's. As both leave the same chain,
            // each timed run starts from the same state whichever variant ran before it.
            timeRestore(backend, *inputs.back(), settings.quietFd);
            if (firewallListing(backend.tool) != byLibrary) {
                fail(backend.name + ": iptables-restore built another table than enableData");
            }
        }
        for (int round = 0; round < roundsFor(uids); ++round) {
            for (int b : roundOrder(round, static_cast<int>(backends.size()))) {
                const Backend& backend = backends[static_cast<size_t>(b)];
                // Once per turn is enough: both variants work in the backend's one namespace.
                enter(backend);
                double enable = 0;
                double floor = 0;
                for (int variant : roundOrder(round, 2)) {
                    if (variant == 0) {
                        enable = timeEnableData(backend.tool, list);
                    } else {
                        floor = timeRestore(backend, *inputs[static_cast<size_t>(b)], settings.quietFd);
                    }
                }
                Figures& f = perBackend[static_cast<size_t>(b)];
                f.enable.push_back(enable);
                f.floor.push_back(floor);
                // Taken from two runs of the same round, so that drift between rounds mostly
                // cancels out.
                f.ratio.push_back(enable / floor);
            }
        }
        results[uids] = perBackend;
    }
    // Puts the process back into settings.firewallNs, whichever backend had the last turn.
    enter(backends[0]);

    FILE* plot = fopen(plotData.c_str(), "w");
    if (plot == nullptr) {
        fail("cannot write " + plotData);
    }
    // Two leading columns and four for each backend make 10 fields a line; the data loop must
    // print them in this order.
    fprintf(plot, "# uids rules");
    for (const Backend& backend : backends) {
        fprintf(plot, " %s_enableData_ms %s_restore_ms %s_enableData_us_per_rule %s_restore_us_per_rule",
                backend.name.c_str(), backend.name.c_str(), backend.name.c_str(), backend.name.c_str());
    }
    fprintf(plot, "\n");
    for (int uids : uidCounts) {
        int rules = 8 * uids;
        fprintf(plot, "%d %d", uids, rules);
        for (const Figures& f : results[uids]) {
            double enable = median(f.enable);
            double floor = median(f.floor);
            // Seconds become milliseconds for the totals and microseconds per rule: 0.2 s at 50
            // uids is 200 ms, and over 400 rules 500 µs each.
            fprintf(plot, " %.4f %.4f %.3f %.3f", enable * 1e3, floor * 1e3, enable * 1e6 / rules,
                    floor * 1e6 / rules);
        }
        fprintf(plot, "\n");
    }
    fclose(plot);

    std::string text = "## 3. Scaling\n\n";
    // The round counts come from the first and last sizes: 5 and, for 500 uids, 3 in a full run.
    // Sizes between them are covered by the sentence only while they share the first one's count.
    text += "`enableData` over growing uid lists (8 rules per uid, plus 4 runs to prepare the chain), each "
            "backend in a network namespace of its own, against the floor: one `iptables-restore --noflush` "
            "that writes the same final chain (and moves the same jump to the end of `OUTPUT`) at once; both "
            "are checked to leave the same `iptables -S` listing. Every timed run starts from the chain as the "
            "same list left it. Median of " +
            std::to_string(roundsFor(uidCounts.front())) + " rounds (" + std::to_string(roundsFor(uidCounts.back())) +
            " for " + std::to_string(uidCounts.back()) + " uids), the backends and the two variants interleaved; per rule is the total over 8 × uids. "
            "Log off.\n\n";
    for (size_t b = 0; b < backends.size(); ++b) {
        text += "### " + backends[b].name + "\n\n";
        MarkdownTable table({"uids", "rules", "enableData", "per rule", "iptables-restore (floor)", "per rule",
                             "enableData / floor"});
        for (int uids : uidCounts) {
            const Figures& f = results[uids][b];
            int rules = 8 * uids;
            double enable = median(f.enable);
            double floor = median(f.floor);
            // The last cell is the median of the per-round ratios, so it need not equal the
            // quotient of the two medians printed in the same row.
            table.row({std::to_string(uids), std::to_string(rules), millis(enable), micros(enable / rules),
                       millis(floor), micros(floor / rules), fixed(median(f.ratio), 1) + "×"});
        }
        text += table.render() + "\n";
    }
    text += "![enableData and the iptables-restore floor against the number of uids](benchmarks.png)\n\n";
    return text;
}

}  // namespace bench
