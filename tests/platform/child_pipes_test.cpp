// The descriptors of one launch stay above the standard three whichever of
// them the caller has closed: a pipe end left at 0, 1 or 2 would be wired
// onto itself in the child, where a dup2 to the same number keeps
// close-on-exec on some C libraries and not on others. Each case runs in a
// forked child that closes every descriptor above 2, then those it names.
#include "forked_call.h"
#include "platform/child_pipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct PipesCase {
    std::string name;
    std::vector<int> closed;  // of 0, 1 and 2
    bool withInput;
    bool separateErrors;
};

void PrintTo(const PipesCase& c, std::ostream* out) { *out << c.name; }

// Every way a caller's standard descriptors can be closed, with each way a
// launch opens its pipes: the two modes that use most descriptors, and the
// one that shares one pipe for the child's output and errors.
std::vector<PipesCase> pipesCases() {
    const std::vector<std::pair<const char*, std::vector<int>>> closings = {
        {"nothing", {}},
        {"stdin", {0}},
        {"stdout", {1}},
        {"stderr", {2}},
        {"stdinStdout", {0, 1}},
        {"stdinStderr", {0, 2}},
        {"stdoutStderr", {1, 2}},
        {"allThree", {0, 1, 2}},
    };
    struct Mode {
        const char* name;
        bool withInput;
        bool separateErrors;
    };
    const Mode modes[] = {{"InputAndCapture", true, true}, {"NullAndCapture", false, true}, {"InputAndLog", true, false},
                          {"NullAndLog", false, false}};
    std::vector<PipesCase> cases;
    for (const auto& closing : closings) {
        for (const Mode& mode : modes) {
            cases.push_back({std::string(closing.first) + "Closed" + mode.name, closing.second, mode.withInput,
                             mode.separateErrors});
        }
    }
    return cases;
}

std::string describe(int fd) {
    if (fd < 0) return "none";
    if (fd <= 2) return "standard " + std::to_string(fd);
    return fcntl(fd, F_GETFD) == FD_CLOEXEC ? "above, close-on-exec" : "above, inherited";
}

class ChildPipesEnds : public ::testing::TestWithParam<PipesCase> {};

TEST_P(ChildPipesEnds, AreAllAboveTheStandardDescriptorsAndCloseOnExec) {
    const PipesCase& c = GetParam();
    zuv_test::ForkedAnswer answer = zuv_test::runInForkedChild([&c] {
        zuv_test::closeDescriptorsFrom3();
        for (int fd : c.closed) close(fd);
        std::vector<std::string> ends;
        int pair[2] = {-1, -1};
        if (!zuv::openPipe(pair)) return std::vector<std::string>{"openPipe failed"};
        ends.push_back(describe(pair[0]));
        ends.push_back(describe(pair[1]));
        close(pair[0]);
        close(pair[1]);
        zuv::ChildPipes pipes;
        const char* step = nullptr;
        if (!pipes.open(c.withInput, c.separateErrors, &step)) return std::vector<std::string>{"open failed"};
        const zuv::ChildFds child = pipes.childEnds();
        for (int fd : {child.in, child.out, child.err}) ends.push_back(describe(fd));
        for (zuv::Stream stream : {zuv::Stream::Input, zuv::Stream::Output, zuv::Stream::Errors}) {
            ends.push_back(describe(pipes.fd(stream)));
        }
        return ends;
    });
    ASSERT_TRUE(answer.returned) << answer.ending;
    const std::string above = "above, close-on-exec";
    // openPipe's two ends; the child's stdin, stdout, stderr; the caller's
    // ends of its input, output and errors.
    const std::vector<std::string> expected = {above, above, above, above, above,
                                               c.withInput ? above : "none", above,
                                               c.separateErrors ? above : "none"};
    EXPECT_EQ(answer.values, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildPipesEnds, ::testing::ValuesIn(pipesCases()),
                         [](const ::testing::TestParamInfo<PipesCase>& info) { return info.param.name; });

}  // namespace
