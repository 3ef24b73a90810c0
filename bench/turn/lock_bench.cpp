// What the turn that every replace call takes costs when no one else holds
// it: the process's queue, the walk to the lock file, a ticket and the
// flock (src/platform/turn_lock, compiled again here since the shared object
// keeps it hidden); beside it, the abstract socket bound under a name that
// the turn was before, and a bare open and flock of the file.
#include "harness.h"
#include "markdown.h"
#include "platform/turn_lock.h"
#include "sections.h"
#include "timing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace bench {
namespace {

// Long enough that a wait would show; no wait happens uncontended.
constexpr int WAIT_MS = 10000;

double perTurn(const std::string& path, int takes) {
    int refused = 0;
    double seconds = timeSeconds([&] {
        for (int i = 0; i < takes; ++i) {
            zuv::TurnLock turn;
            if (turn.take(path.c_str(), WAIT_MS).result != zuv::TurnWait::Result::Taken) {
                ++refused;
            }
        }
    });
    if (refused > 0) {
        fail("the replace turn was refused " + std::to_string(refused) + " times with no one holding it");
    }
    return seconds / takes;
}

// The turn as it was: an abstract unix socket bound under a name, which
// any process could take.
double perSocketLock(int takes) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const char name[] = "zuv_data.replace.bench";
    std::memcpy(address.sun_path + 1, name, sizeof name - 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name);
    int refused = 0;
    double seconds = timeSeconds([&] {
        for (int i = 0; i < takes; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) ++refused;
            if (fd >= 0) close(fd);
        }
    });
    if (refused > 0) {
        fail("the socket lock was refused " + std::to_string(refused) + " times with no one holding it");
    }
    return seconds / takes;
}

// What any file-held turn costs at least: open, flock, close.
double perBareFlock(const std::string& path, int takes) {
    int failed = 0;
    double seconds = timeSeconds([&] {
        for (int i = 0; i < takes; ++i) {
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) ++failed;
            if (fd >= 0) close(fd);
        }
    });
    if (failed > 0) fail("open and flock failed " + std::to_string(failed) + " times");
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
    char dir[] = "/tmp/zuv_bench_turn.XXXXXX";
    if (mkdtemp(dir) == nullptr) fail("mkdtemp for the lock file failed");
    const std::string path = std::string(dir) + "/replace.lock";
    std::vector<double> turn, socketLock, bare, flocked;
    for (int round = 0; round < rounds; ++round) {
        for (int variant : roundOrder(round, 4)) {
            if (variant == 0) {
                turn.push_back(perTurn(path, takes));
            } else if (variant == 1) {
                socketLock.push_back(perSocketLock(takes));
            } else if (variant == 2) {
                bare.push_back(perBareSocket(takes));
            } else {
                flocked.push_back(perBareFlock(path, takes));
            }
        }
    }
    unlink(path.c_str());
    rmdir(dir);

    std::string text = "## 6. The replace call's turn\n\n";
    text += "Every replace and check call takes a turn from its first read to its last commit: its place in "
            "the process's queue, an O_PATH walk to the lock file's directory (no symlink; the directory "
            "root's and open to no one else), the directory opened and the file opened (root's alone), a "
            "ticket under a record lock in the file, then an exclusive flock of the directory and a look that "
            "the path still names both (src/platform/turn_lock, compiled again into the benchmark). Here no one else holds it: " +
            std::to_string(takes) + " takes and releases in a row per round, median of " +
            std::to_string(rounds) + " rounds (rotating order), per take and release, with the rounds' range "
            "in µs. *socket lock*: the turn before (an abstract unix socket bound under a name, which any "
            "process could take), measured in the same rounds; *open + flock + close* and *socket + close*: "
            "the least a file-held or a socket-held lock costs.\n\n";
    MarkdownTable table({"what", "per take + release"});
    table.row({"turn (queue, walk, ticket, flock, close)", cell(turn)});
    table.row({"socket lock (socket, bind, close), the turn before", cell(socketLock)});
    table.row({"open + flock + close", cell(flocked)});
    table.row({"socket + close", cell(bare)});
    text += table.render() + "\n";

    double us = median(turn) * 1e6;
    headlines->push_back({"Replace call's turn across processes, uncontended take + release", fixed(us, 1) + " µs",
                          "microseconds (< 100 µs)", meetsAtMost(us, 100)});
    return text;
}

}  // namespace bench
