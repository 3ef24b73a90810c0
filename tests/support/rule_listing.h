// What the real firewall holds, read back for exact comparison.
#ifndef ZUV_TESTS_RULE_LISTING_H
#define ZUV_TESTS_RULE_LISTING_H

#include "backends.h"

#include <string>
#include <vector>

namespace zuv_test {

// The lines of the backend's IPv4 `TOOL-save` without its comments: the
// whole ruleset, read without waiting for the tool's lock.
std::vector<std::string> savedRules(const Backend& backend);

// Every line of `iptables -S` (all chains of the filter table) in the calling
// thread's namespace, optionally with packet counters ("-v").
std::vector<std::string> listRules(const std::string& tool, bool counters = false, const std::string& chain = "");

}  // namespace zuv_test

#endif
