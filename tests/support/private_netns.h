// A fixture whose every test runs in a network namespace of its own, so that
// the firewall it changes is a fresh one that no other test and not the
// machine itself can see.
#ifndef ZUV_TESTS_PRIVATE_NETNS_H
#define ZUV_TESTS_PRIVATE_NETNS_H

#include <gtest/gtest.h>

#include <string>

namespace zuv_test {

class PrivateNetnsTest : public ::testing::Test {
protected:
    // Moves the test process into a fresh network namespace and points
    // XTABLES_LOCKFILE at a private file. Without root the test is skipped,
    // or fails when CI is set; any other failure to get a fresh namespace
    // fails the test. Either way nothing is run in the namespace the test
    // process started in. Derived fixtures return at once if
    // IsSkipped() || HasFatalFailure().
    void SetUp() override;
    void TearDown() override;

private:
    std::string lockFile_;
};

}  // namespace zuv_test

#endif
