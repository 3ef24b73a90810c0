// Runs the firewall tool with an argument list that is never re-split.
#ifndef ZUV_FIREWALL_TOOL_RUNNER_H
#define ZUV_FIREWALL_TOOL_RUNNER_H

#include "zuv_data.h"

#include <cstddef>
#include <string>

namespace zuv {

// The entries joined by single spaces, as shown in log lines.
std::string joinArgs(const char* const* args, size_t count);

// Runs the tool for version with args after its path, each one argument
// whatever it holds. Same results and log lines as DataCtl::runIptablesCmd.
int runToolArgs(DataCtl::IptIpVersion version, const char* const* args, size_t count);

// Launches a null-terminated argv and logs the outcome with fullText; 0 when
// the tool exited with code 0, 1 otherwise (a stop or a signal included, or a
// tool that could not be started).
int runAndReport(char* const argv[], const std::string& fullText);

void logArgumentOverflow();

}  // namespace zuv

#endif
