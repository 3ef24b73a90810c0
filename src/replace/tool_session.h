// One run of a firewall tool's save or restore variant, bounded in time.
#ifndef ZUV_REPLACE_TOOL_SESSION_H
#define ZUV_REPLACE_TOOL_SESSION_H

#include "zuv_data.h"

#include <string>

namespace zuv {

struct ToolOutcome {
    bool ok = false;
    // When !ok: what went wrong, e.g. "exited with 2", "timed out after 10000 ms".
    std::string failure;
    // When !ok: every run met the tools' lock held, for the whole of the
    // wait (failure says for how long, and by whom where /proc tells).
    bool lockHeld = false;
};

// The family's tool with "-save" appended, run as "-t filter"; its output in *saved.
ToolOutcome saveFilterTable(DataCtl::IptIpVersion family, std::string* saved);

// The family's tool with "-restore" appended, run as "--noflush" with text
// on its standard input: one commit. Its output lines go to the log. A run
// that exits 4 (the device's tools met their lock held) is run again after
// a few milliseconds, for half the time limit at most: the whole limit
// counts from the first run, and its other half is left for a commit that
// does without the tools. waitForLock false: one run, for a lock this call
// has seen held through a whole wait already.
ToolOutcome restoreNoFlush(DataCtl::IptIpVersion family, const std::string& text, bool waitForLock = true);

}  // namespace zuv

#endif
