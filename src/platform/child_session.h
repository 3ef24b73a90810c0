// The end of every launch, whichever backend started the child.
#ifndef ZUV_PLATFORM_CHILD_SESSION_H
#define ZUV_PLATFORM_CHILD_SESSION_H

#include "platform/child_pipes.h"
#include "platform/process_launcher.h"

#include <sys/types.h>

namespace zuv {

// Serves a started child until it has ended and been reaped: writes the
// input, reads the output, keeps the time limit, and kills a child that stops
// or outlives its limit. Output still buffered when the child is reaped is
// taken; what descendants write later is not waited for. The child's ends of
// pipes must be closed already.
LaunchResult superviseChild(const char* path, pid_t pid, ChildPipes& pipes, const LaunchOptions& options);

}  // namespace zuv

#endif
