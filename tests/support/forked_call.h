// Runs a piece of a test in a forked child of the test process, so that what
// it does to its process (standard descriptors closed, the descriptor limit
// lowered, SIGCHLD ignored) stays there.
#ifndef ZUV_TESTS_FORKED_CALL_H
#define ZUV_TESTS_FORKED_CALL_H

#include <functional>
#include <string>
#include <vector>

namespace zuv_test {

struct ForkedAnswer {
    // The body returned and the child ended with _exit(0); otherwise `ending`
    // says how it ended instead, and `values` is empty.
    bool returned = false;
    std::string ending;
    std::vector<std::string> values;
};

// Forks, runs body in the child and hands back what it returned. The answer
// travels through memory shared with the child, not through a descriptor, so
// body may close or use up every descriptor. No GoogleTest assertion belongs
// in body: the child's failures would not reach the test.
ForkedAnswer runInForkedChild(const std::function<std::vector<std::string>()>& body);

// Closes every descriptor from 3 up: for a body that wants the standard three
// alone, whatever the test program holds.
void closeDescriptorsFrom3();

}  // namespace zuv_test

#endif
