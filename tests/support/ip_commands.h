// The `ip` tool, for tests that set up interfaces and routes in their own
// namespaces.
#ifndef ZUV_TESTS_IP_COMMANDS_H
#define ZUV_TESTS_IP_COMMANDS_H

#include "namespaces.h"

#include <string>
#include <vector>

namespace zuv_test {

// Runs `ip ARGS...` and reports a failure (support_failure.h) when it does not
// succeed.
bool ip(const std::vector<std::string>& args);

// Runs `ip ARGS...` inside ns.
bool ipIn(const NetNamespace& ns, const std::vector<std::string>& args);

}  // namespace zuv_test

#endif
