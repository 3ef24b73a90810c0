// What the turn that every replace call takes costs when no one else holds
// it: the process's mutex and the abstract unix socket bound for the call
// (src/replace/replace_turn, src/platform/namespace_lock), compiled again here since
// the shared object keeps them hidden.
#include "harness.h"
#include "markdown.h"
#include "platform/namespace_lock.h"
#include "replace/replace_turn.h"
#include "sections.h"
#include "timing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace bench {
namespace {

// Long enough that a wait would show; no wait happens uncontended.
constexpr int WAIT_MS = 10000;

double perTurn(int takes) {
    int refused = 0;
    double seconds = timeSeconds([&] {
        for (int i = 0; i < takes; ++i) {
            zuv::ReplaceTurn turn;
            if (!turn.take("bench", WAIT_MS)) {
                ++refused;
            }
        }
    });
    if (refused > 0) {
        fail("the replace turn was refused " + std::to_string(refused) + " times with no one holding it");
    }
    return seconds / takes;
}

double perSocketLock(int takes) {
    int refused = 0;
    double seconds = timeSeconds([&] {
        for (int i = 0; i < takes; ++i) {
            zuv::NamespaceLock lock;
            if (lock.take(zuv::REPLACE_LOCK_NAME, WAIT_MS) != zuv::LockOutcome::Taken) {
                ++refused;
            }
        }
    });
    if (refused > 0) {
        fail("the namespace lock was refused " + std::to_string(refused) + " times with no one holding it");
    }
    return seconds / takes;
}

// What any socket-held lock costs at least: making the socket and closing it.
double perBareSocket(int takes) {
    int failed = 0;
    double seconds = timeSeconds([&] {
        for (int i = 0; i < takes; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++failed;
            } else {
                close(fd);
            }
        }
    });
    if (failed > 0) {
        fail("socket() failed " + std::to_string(failed) + " times");
    }
    return seconds / takes;
}

std::string cell(const std::vector<double>& perTake) {
    auto [low, high] = std::minmax_element(perTake.begin(), perTake.end());
    return micros(median(perTake)) + " (" + fixed(*low * 1e6, 1) + "–" + fixed(*high * 1e6, 1) + ")";
}

}  // namespace

std::string runReplaceLock(const Settings& settings, std::vector<Headline>* headlines) {
    // The socket is bound in the namespace the process is in: a private one.
    requirePrivateNetns();
    const int rounds = settings.quick ? 2 : 11;
    const int takes = settings.quick ? 200 : 5000;
    std::vector<double> turn, socketLock, bare;
    for (int round = 0; round < rounds; ++round) {
        for (int variant : roundOrder(round, 3)) {
            if (variant == 0) {
                turn.push_back(perTurn(takes));
            } else if (variant == 1) {
                socketLock.push_back(perSocketLock(takes));
            } else {
                bare.push_back(perBareSocket(takes));
            }
        }
    }

    std::string text = "## 6. The replace call's turn\n\n";
    text += "Every `replaceDataBlacklist` / `replaceMmsBlacklist` takes a turn from its first read to its last "
            "commit: a process-wide mutex, then an abstract unix socket bound under `zuv_data.replace` in the "
            "caller's network namespace (src/replace/replace_turn, src/platform/namespace_lock, compiled again into the "
            "benchmark). Here no one else holds either: " + std::to_string(takes) + " takes and releases in a "
            "row per round, median of " + std::to_string(rounds) + " rounds (rotating order), per take and "
            "release, with the rounds' range in µs. *socket + close*: the least any socket-held lock costs.\n\n";
    MarkdownTable table({"what", "per take + release"});
    table.row({"turn (mutex, socket, bind, close)", cell(turn)});
    table.row({"socket lock alone (socket, bind, close)", cell(socketLock)});
    table.row({"socket + close", cell(bare)});
    text += table.render() + "\n";

    double us = median(turn) * 1e6;
    headlines->push_back({"Replace call's turn across processes, uncontended take + release", fixed(us, 1) + " µs",
                          "microseconds (< 100 µs)", meetsAtMost(us, 100)});
    return text;
}

}  // namespace bench
