// A commit that does without the tools while their lock stays held: the
// restore text applied to the table read from the kernel, and the whole
// table handed back to it in one step.
#ifndef ZUV_REPLACE_KERNEL_COMMIT_H
#define ZUV_REPLACE_KERNEL_COMMIT_H

#include "replace/tool_session.h"
#include "zuv_data.h"

#include <string>

namespace zuv {

// One commit of a "--noflush" restore text: by the family's restore tool;
// when every run met the tools' lock held for the whole of its wait, and
// the lock is held still, through the kernel (the tools that honour the lock
// cannot write meanwhile). throughKernel then says so, and failure keeps
// what the wait met ("the tools' lock was held for 5000 ms, by pid 4711,
// uid 10001"), whether or not the commit went through. Only a fresh read
// says what the table holds.
struct CommitOutcome {
    ToolOutcome tool;
    bool throughKernel = false;
};
// *lockHeld: whether a commit of this call saw the lock held through its
// whole wait; then this one waits no more, and sets it when it sees so.
CommitOutcome commitRestoreText(DataCtl::IptIpVersion family, const std::string& text, bool* lockHeld);

// The kernel commit alone: "" when the kernel took the table, else why not
// ("the kernel refused the table: EINVAL (Invalid argument)").
std::string commitThroughKernel(DataCtl::IptIpVersion family, const std::string& text);

}  // namespace zuv

#endif
