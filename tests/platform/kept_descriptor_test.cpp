// The one descriptor a launch may hand its child (the replace turn's): the
// child has it open, and no other descriptor of the caller, whichever
// backend starts it.
#include "platform/process_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The targets of the child's descriptors above 2, one per line.
std::string childDescriptors(int kept) {
    std::string out;
    zuv::LaunchOptions options;
    options.output = zuv::ChildOutput::Capture;
    options.captured = &out;
    options.keptDescriptor = kept;
    const char* argv[] = {"/bin/sh", "-c",
                          "for f in /proc/$$/fd/*; do n=${f##*/}; [ $n -gt 2 ] && readlink $f; done; true", nullptr};
    zuv::LaunchResult result = zuv::launch(const_cast<char* const*>(argv), options);
    EXPECT_TRUE(result.started && result.status.succeeded());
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

}  // namespace
