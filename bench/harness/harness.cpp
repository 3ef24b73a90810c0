/*
 * Times firewall command runs made by the library and by plain launch loops, and ends the process
 * with a message when a run that must succeed does not. The loops only count failures while the
 * clock runs and judge them afterwards, which keeps the reporting out of the figure. Other
 * functions read back the rules, feed restore input to a tool and order the rounds.
 * firewallListing checks the namespace itself; the other runners leave that to their caller.
 */
#include "harness.h"

#include "firewall/vocabulary.h"
#include "library_settings.h"
#include "reference_launchers.h"
#include "timing.h"
#include "zuv_data.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bench {
namespace {

// The launchers return -1 when there is no wait status, so the sign is tested before the wait
// macros. A child killed by a signal counts as a failure too.
bool exitedZero(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

void fail(const std::string& why) {
    fprintf(stderr, "zuv_bench: %s\n", why.c_str());
    exit(1);
}

void requirePrivateNetns() {
    if (!inPrivateNetns()) {
        fail("not in a private network namespace; refusing to run a firewall tool");
    }
}

double timeEnableData(const std::string& tool, const std::string& uids) {
    DataCtl* ctl = initZuvDataCtl();
    // The list is split in place, so every call gets a fresh copy.
    std::vector<char> list(uids.begin(), uids.end());
    // The vector copies only the characters, so the terminator has to be added by hand.
    list.push_back('\0');
    int answer = 0;
    double seconds = 0;
    {
        // The settings object lives only in this block, so it is destroyed before fail() can call
        // exit(), which runs no destructors of locals.
        zuv_test::LibrarySettings tools;
        tools.ipv4(tool);
        seconds = timeSeconds([&] { answer = ctl->enableData(list.data()); });
    }
    if (answer != 1) {
        fail("enableData with " + tool + " answered " + std::to_string(answer));
    }
    return seconds;
}

double timeSpawnLoop(const CommandTable& commands, int quietFd, bool mustSucceed) {
    int failures = 0;
    double seconds = timeSeconds([&] {
        for (size_t i = 0; i < commands.size(); ++i) {
            if (!exitedZero(spawnAndWait(commands.argv(i), quietFd))) {
                ++failures;
            }
        }
    });
    // A failure means that at least one command ran, so argv(0) exists here even though an empty
    // table is accepted.
    if (mustSucceed && failures > 0) {
        fail(std::to_string(failures) + " runs of " + commands.argv(0)[0] + " failed in the spawn loop");
    }
    return seconds;
}

double timePipeLoop(const CommandTable& commands) {
    int failures = 0;
    double seconds = timeSeconds([&] {
        for (size_t i = 0; i < commands.size(); ++i) {
            if (!exitedZero(spawnReadAndWait(commands.argv(i)))) {
                ++failures;
            }
        }
    });
    if (failures > 0) {
        fail(std::to_string(failures) + " runs of " + commands.argv(0)[0] + " failed in the pipe loop");
    }
    return seconds;
}

double timeForkLoop(const CommandTable& commands) {
    int failures = 0;
    double seconds = timeSeconds([&] {
        for (size_t i = 0; i < commands.size(); ++i) {
            if (!exitedZero(forkExecWait(commands.argv(i)))) {
                ++failures;
            }
        }
    });
    if (failures > 0) {
        fail(std::to_string(failures) + " runs of " + commands.argv(0)[0] + " failed in the fork loop");
    }
    return seconds;
}

std::string firewallListing(const std::string& tool) {
    requirePrivateNetns();
    // An argument vector needs writable char pointers, so both strings are local copies.
    std::string path = tool;
    std::string option = "-S";
    char* argv[] = {path.data(), option.data(), nullptr};
    int status = 0;
    std::string listing = captureOutput(argv, &status);
    if (!exitedZero(status)) {
        fail(tool + " -S failed");
    }
    return listing;
}

int dataRuleCount(const std::string& listing) {
    std::istringstream lines(listing);
    std::string line;
    // The trailing space keeps out chains whose names merely begin with the data chain's name.
    const std::string head = std::string("-A ") + zuv::DATA_CHAIN + " ";
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.rfind(head, 0) == 0) {
            ++count;
        }
    }
    return count;
}

int runWithInput(std::vector<std::string> argv, const std::string& text, int quietFd) {
    int fd = memfd_create("restore-input", MFD_CLOEXEC);
    // The child shares the file offset, so without the rewind it would start at the end and read
    // nothing. A short write counts as a failure.
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        fail("cannot stage a restore input");
    }
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    int status = spawnWithInput(pointers.data(), fd, quietFd);
    close(fd);
    return status;
}

// With n = 3, round 0 gives 0, 1, 2 and round 1 gives 1, 2, 0; round 3 is back at 0, 1, 2.
std::vector<int> roundOrder(int round, int n) {
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
        order.push_back((i + round) % n);
    }
    return order;
}

}  // namespace bench
