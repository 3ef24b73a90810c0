// What a test program leaves in /tmp when it ends: nothing. The replace
// turn's private lock and the socket-lock stand-in's links go with the
// program that made them, also when a forked child, which ends with _exit,
// was the first to point the library at the lock. Each case runs this
// program again, alone, in a mount namespace of its own whose /tmp is an
// empty tmpfs, and lists /tmp once it has ended.
#include "backends.h"
#include "library_settings.h"
#include "need_namespaces.h"
#include "zuv_data.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace zuv_test {
namespace {

// The cases, as this program runs them with "--case NAME"; 0 when the case
// did what it is meant to.
int runCase(const std::string& name) {
    if (name == "forked-child-first") {
        const pid_t pid = fork();
        if (pid < 0) return 2;
        if (pid == 0) {
            LibrarySettings settings;
            _exit(std::strstr(DataCtl::REPLACE_LOCK_PATH, "/replace.lock") != nullptr ? 0 : 3);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 4;
        return WEXITSTATUS(status);
    }
    if (name == "socket-stand-in") {
        const Backend standIn = socketLockStandIn("/bin/true");
        char target[PATH_MAX] = {};
        if (readlink(standIn.ipv4.restore.c_str(), target, sizeof target - 1) < 0) return 5;
        return std::string(target) == "/bin/true" ? 0 : 6;
    }
    return 7;
}

struct Case {
    const char* name;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SupportCleanup : public ::testing::TestWithParam<Case> {};

TEST_P(SupportCleanup, TheProgramLeavesNothingInTmp) {
    ZUV_NEED_NAMESPACES();
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command =
        std::string("unshare --mount --propagation private sh -c '") +
        "mount -t tmpfs zuv-tmp /tmp || exit 9; \"$0\" --case \"$1\" >/dev/null 2>&1; echo \"exit $?\"; ls -A /tmp' " +
        self + " " + GetParam().name + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char chunk[256];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, got);
    ASSERT_EQ(pclose(out), 0) << text;
    EXPECT_EQ(text, "exit 0\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, SupportCleanup, ::testing::Values(Case{"forked-child-first"}, Case{"socket-stand-in"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace zuv_test

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--case") == 0) return zuv_test::runCase(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
