// The filter table of one family, read from its firewall tool.
#ifndef ZUVCTL_LISTING_H
#define ZUVCTL_LISTING_H

#include <string>

namespace zuvctl {

// Runs "tool -w -S" (no shell; stdin from /dev/null, stderr passed through)
// and returns its output in *listing. A tool still running after timeLimitMs
// milliseconds is killed. On failure (a listing without the filter table's
// three policies included) returns false with a one-line reason in *error.
bool listFilterTable(const char* tool, int timeLimitMs, std::string* listing, std::string* error);

}  // namespace zuvctl

#endif
