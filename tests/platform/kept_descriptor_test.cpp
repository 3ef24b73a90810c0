// The one descriptor a launch may hand its child (the replace turn's): the
// child has it open, and no other descriptor of the caller, whichever
// backend starts it.
#include "forked_call.h"
#include "platform/process_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The targets of the child's descriptors above 2, one per line; *ran: the
// child was started and succeeded.
std::string listChildDescriptors(int kept, bool* ran) {
    std::string out;
    zuv::LaunchOptions options;
    options.output = zuv::ChildOutput::Capture;
    options.captured = &out;
    options.keptDescriptor = kept;
    const char* argv[] = {"/bin/sh", "-c",
                          "for f in /proc/$$/fd/*; do n=${f##*/}; [ $n -gt 2 ] && readlink $f; done; true", nullptr};
    zuv::LaunchResult result = zuv::launch(const_cast<char* const*>(argv), options);
    *ran = result.started && result.status.succeeded();
    return out;
}

std::string childDescriptors(int kept) {
    bool ran = false;
    std::string out = listChildDescriptors(kept, &ran);
    EXPECT_TRUE(ran);
    return out;
}

struct TempFile {
    TempFile() {
        char pattern[] = "/tmp/zuv_kept.XXXXXX";
        fd = mkostemp(pattern, O_CLOEXEC);
        path = pattern;
    }
    ~TempFile() {
        close(fd);
        unlink(path.c_str());
    }
    int fd;
    std::string path;
};

TEST(KeptDescriptor, ReachesTheChildAloneOfTheCallersDescriptors) {
    TempFile kept, other;
    ASSERT_GE(kept.fd, 3);
    ASSERT_GE(other.fd, 3);
    // The shell's own descriptor for the script is not the caller's: only
    // the two files are looked for.
    const std::string with = childDescriptors(kept.fd);
    EXPECT_NE(with.find(kept.path + "\n"), std::string::npos) << with;
    EXPECT_EQ(with.find(other.path), std::string::npos) << with;
    const std::string without = childDescriptors(-1);
    EXPECT_EQ(without.find(kept.path), std::string::npos) << without;
    EXPECT_EQ(without.find(other.path), std::string::npos) << without;
    // The caller's own copy stays close-on-exec.
    EXPECT_EQ(fcntl(kept.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

// The lowest number a kept descriptor may have, 3, is what a small program
// (zuvctl) gets for the lock file; the others as a long-running caller's
// would be. Each case in a forked child that first closes everything above
// 2 and then puts the file at the number.
class KeptDescriptorNumber : public ::testing::TestWithParam<int> {};

TEST_P(KeptDescriptorNumber, ReachesTheChild) {
    const int number = GetParam();
    TempFile kept;
    ASSERT_GE(kept.fd, 3);
    zuv_test::ForkedAnswer answer = zuv_test::runInForkedChild([&] {
        zuv_test::closeDescriptorsFrom3();
        const int file = open(kept.path.c_str(), O_RDWR | O_CLOEXEC);
        if (file < 0) return std::vector<std::string>{"open failed"};
        if (file != number) {
            if (dup3(file, number, O_CLOEXEC) != number) return std::vector<std::string>{"dup3 failed"};
            close(file);
        }
        bool ran = false;
        std::string listed = listChildDescriptors(number, &ran);
        return std::vector<std::string>{ran ? "ran" : "failed", listed};
    });
    ASSERT_TRUE(answer.returned) << answer.ending;
    ASSERT_EQ(answer.values.size(), 2u) << (answer.values.empty() ? "" : answer.values[0]);
    EXPECT_EQ(answer.values[0], "ran");
    EXPECT_NE(answer.values[1].find(kept.path + "\n"), std::string::npos) << answer.values[1];
}

INSTANTIATE_TEST_SUITE_P(Numbers, KeptDescriptorNumber, ::testing::Values(3, 4, 5, 64));

}  // namespace
