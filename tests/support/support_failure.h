// Where the helpers that the tests and the benchmarks share (namespaces, the
// ip tool, uplinks) say that they could not do their job. They use no
// GoogleTest, so each program defines this: in the tests it fails the
// running test and lets it go on (support_failure_gtest.cpp), in the
// benchmarks it stops the run.
#ifndef ZUV_TESTS_SUPPORT_FAILURE_H
#define ZUV_TESTS_SUPPORT_FAILURE_H

#include <string>

namespace zuv_test {

void reportSupportFailure(const std::string& what);

}  // namespace zuv_test

#endif
