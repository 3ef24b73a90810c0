// Whether a test may make namespaces and run the real firewall tool, and the
// macro that skips or fails it when it may not.
#ifndef ZUV_TESTS_NEED_NAMESPACES_H
#define ZUV_TESTS_NEED_NAMESPACES_H

#include <cstdlib>

namespace zuv_test {

// Whether this process may make namespaces and run the firewall tool (root).
bool canUseNamespaces();

}  // namespace zuv_test

// For SetUp of tests that need namespaces: skips them on a developer's
// machine without root, but fails them in CI, where they must run.
#define ZUV_NEED_NAMESPACES()                                                                \
    do {                                                                                     \
        if (!::zuv_test::canUseNamespaces()) {                                               \
            if (getenv("CI") != nullptr) FAIL() << "CI must run the firewall tests as root"; \
            GTEST_SKIP() << "needs root for network namespaces";                             \
        }                                                                                    \
    } while (0)

#endif
