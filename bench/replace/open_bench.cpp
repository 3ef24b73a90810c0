// Whether a listed uid ever gets a packet out while its blacklist is being
// replaced: a sender of that uid runs through rmnet0 during a loop of
// replacements, on the old path (enableData: flush, then one rule per run)
// and on the new one (one commit per family).
#include "layout_texts.h"
#include "library_settings.h"
#include "markdown.h"
#include "sections.h"
#include "testbed.h"
#include "timing.h"
#include "zuv_data.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace bench {
namespace {

// One way of replacing the list, wrapped so that loop can drive both ways with the same code.
struct Path {
    std::string name;
    std::function<int(const std::string&)> replace;  // 1 on success
};

// calls and seconds cover the timed loop only, not the first replacement that puts the block in
// force. count spans slightly more than seconds, as the sender starts before the clock and stops
// after it.
struct Outcome {
    SendCount count;
    int calls = 0;
    double seconds = 0;
};

// Replaces the list again and again, alternating between two lists that
// both hold the sender, for at least seconds and at least two calls.
Outcome loop(const Testbed& bed, const Path& path, uint32_t sender, const std::string& a, const std::string& b,
             double seconds) {
    // List a has to be in force before the sender starts; otherwise datagrams sent with no block
    // in place would be counted as let out by a replacement.
    if (path.replace(a) != 1) {
        fail(path.name + ": the first replacement failed");
    }
    if (bed.send(sender, zuv_test::kMobile, 0.02).passed != 0) {
        fail(path.name + ": the listed sender is not blocked before the loop");
    }
    Outcome outcome;
    Sender running(bed, sender, zuv_test::kMobile, -1);
    running.startEndless();
    outcome.seconds = timeSeconds([&] {
        auto began = std::chrono::steady_clock::now();
        // The test on calls makes sure that both b and a are laid at least once, even when a
        // single call takes longer than seconds. Time is looked at only between calls, so the loop
        // can run over by up to one replacement.
        while (outcome.calls < 2 ||
               std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() < seconds) {
            // Since a is already in force, the first call lays b, the second a, the third b again.
            // That way no call is handed the list that the chains already hold.
            if (path.replace(outcome.calls % 2 == 0 ? b : a) != 1) {
                fail(path.name + ": a replacement failed");
            }
            ++outcome.calls;
        }
    });
    // Stopping only after the last call has returned keeps that whole replacement under watch.
    outcome.count = running.stopEndless();
    return outcome;
}

}  // namespace

std::string runNeverOpen(const Settings& settings, std::vector<Headline>* headlines) {
    const int uids = settings.quick ? 10 : 100;
    const double seconds = settings.quick ? 0.3 : 5;
    std::vector<uint32_t> listed = listedUids(uids, false);
    // With 100 entries this is index 50, so the sender's uid sits inside the list and not at
    // either end.
    const uint32_t sender = listed[listed.size() / 2];
    std::string a = uidListText(listed);
    // b is all of a plus one more uid, FIRST_UID + 200 when uids is 100. The sender is therefore
    // listed on both sides of a replacement, and any datagram that gets out slipped through during
    // the change.
    std::string b = a + "|" + std::to_string(FIRST_UID + 2 * uids);

    struct Tools {
        std::string name, v4, v6, restore;
    };
    const Tools backends[] = {
        {"iptables-legacy", LEGACY_TOOL, "/usr/sbin/ip6tables-legacy", LEGACY_RESTORE},
        {"iptables-nft", NFT_TOOL, "/usr/sbin/ip6tables-nft", NFT_RESTORE},
    };

    MarkdownTable table({"backend", "path", "calls", "per call", "listed uid's datagrams out", "per second",
                         "refused", "goal", "met"});
    for (const Tools& tools : backends) {
        const Path paths[] = {
            {"enableData",
             [&](const std::string& list) {
                 // enableData is given a writable, zero-terminated buffer. The copy keeps the
                 // caller's string intact, which loop needs because it passes the same two lists
                 // again and again.
                 std::vector<char> copy(list.begin(), list.end());
                 copy.push_back('\0');
                 return enableData(copy.data());
             }},
            {"replaceDataBlacklist", [&](const std::string& list) { return replaceDataBlacklist(list.c_str()); }},
        };
        zuv_test::LibrarySettings library(tools.v4, tools.v6);
        for (const Path& path : paths) {
            // A testbed of its own per path: each starts from an empty table.
            Testbed bed(tools.name + ", " + path.name, settings.firewallNs);
            // Checked once the testbed is built and before loop runs the first firewall command
            // for this path.
            requirePrivateNetns();
            Outcome o = loop(bed, path, sender, a, b, seconds);
            // The goal of zero applies to replaceDataBlacklist alone; enableData is shown for
            // comparison, with dashes for goal and met, and makes no headline.
            bool ours = path.name == "replaceDataBlacklist";
            double perSecond = o.count.passedPerSecond();
            // loop makes at least two calls, so the division is safe from zero. The figure is a
            // mean: 5 s over 250 calls gives 20 ms.
            table.row({tools.name, path.name, std::to_string(o.calls), millis(o.seconds / o.calls),
                       std::to_string(o.count.passed), fixed(perSecond, 0), std::to_string(o.count.refused),
                       ours ? "0" : "–", ours ? (o.count.passed == 0 ? "yes" : "**no**") : "–"});
            if (ours) {
                headlines->push_back({"Listed uid's datagrams out during replacements, " + tools.name,
                                      std::to_string(o.count.passed) + " of " +
                                          std::to_string(o.count.passed + o.count.refused) + " over " +
                                          std::to_string(o.calls) + " calls",
                                      "0", o.count.passed == 0 ? "yes" : "**no**"});
            }
        }
    }

    std::string text = "## 5. Never open\n\n";
    text += "A sender running as a listed uid (" + std::to_string(sender) + ", in the middle of a list of " +
            std::to_string(uids) + " contiguous uids) sends through rmnet0 as fast as it can, in the packet-path "
            "testbed, while the calling thread replaces the data blacklist again and again for at least " +
            fixed(seconds, 1) + " s, alternating between the list and the list with one more uid. The count is "
            "of datagrams the kernel let through, each of them a datagram that should have been refused. Each "
            "path starts from an empty table in a testbed of its own; the sender is checked to be refused before "
            "the loop starts.\n\n";
    text += table.render() + "\n";
    return text;
}

}  // namespace bench
