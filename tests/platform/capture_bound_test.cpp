// The bound on a launch's captured output, against whichever backend this
// build uses: a child that writes past it is killed and reaped, the caller
// keeps the first bytes up to the bound, and nothing is left behind.
#include "platform/process_launcher.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMiB = 1 << 20;

int openFdCount() {
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

struct BoundCase {
    const char* name;
    const char* bytes;  // the child's argument: how much it writes; "" without end
    size_t limit;
    bool overflowed;
    size_t kept;     // bytes in captured afterwards
    int exitCode;    // -1: ended by SIGKILL; -2: either that or exit 0
};

std::ostream& operator<<(std::ostream& out, const BoundCase& c) { return out << c.name; }

class CaptureBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(CaptureBound, KillsAndReapsPastTheBoundAndKeepsWhatFits) {
    const BoundCase& c = GetParam();
    int fdsBefore = openFdCount();
    std::string path = FLOOD_CHILD;
    std::string bytes = c.bytes;
    std::vector<char*> argv{&path[0]};
    if (!bytes.empty()) argv.push_back(&bytes[0]);
    argv.push_back(nullptr);
    std::string captured;
    zuv::LaunchOptions options;
    options.output = zuv::ChildOutput::Capture;
    options.captured = &captured;
    options.captureLimitBytes = c.limit;
    // A bound that failed to end the run would end here, not hang the suite.
    options.timeLimitMs = 20000;

    zuv::LaunchResult result = zuv::launch(argv.data(), options);

    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.outputOverflowed, c.overflowed);
    EXPECT_FALSE(result.outputNotStored);
    EXPECT_EQ(captured.size(), c.kept);
    EXPECT_EQ(captured.find_first_not_of('x'), std::string::npos);
    if (c.exitCode == -2) {
        EXPECT_TRUE(WIFSIGNALED(result.status.raw()) || WEXITSTATUS(result.status.raw()) == 0)
            << result.status.describe();
    } else if (c.exitCode == -1) {
        EXPECT_TRUE(WIFSIGNALED(result.status.raw()) && WTERMSIG(result.status.raw()) == SIGKILL)
            << result.status.describe();
    } else {
        EXPECT_TRUE(WIFEXITED(result.status.raw()) && WEXITSTATUS(result.status.raw()) == c.exitCode)
            << result.status.describe();
    }
    EXPECT_EQ(openFdCount(), fdsBefore) << "a descriptor leaked into the caller";
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureBound,
    ::testing::Values(
        BoundCase{"EndlessOutputIsCutAtTheBound", "", kMiB, true, kMiB, -1},
        // Well over what a pipe holds: the child is still writing when the
        // bound is passed.
        BoundCase{"FiniteOutputPastTheBoundIsCut", "4194304", kMiB, true, kMiB, -1},
        BoundCase{"OutputOfExactlyTheBoundIsWhole", "1048576", kMiB, false, kMiB, 0},
        // The byte past the bound can arrive after the child has ended.
        BoundCase{"OneBytePastTheBoundStillFails", "1048577", kMiB, true, kMiB, -2},
        BoundCase{"NoBoundKeepsEverything", "8388608", 0, false, 8 * kMiB, 0}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

}  // namespace
