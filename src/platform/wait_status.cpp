#include "platform/wait_status.h"

#include <sys/wait.h>

#include <cstdio>

namespace zuv {

bool WaitStatus::exited() const { return WIFEXITED(raw_); }

bool WaitStatus::killed() const { return WIFSIGNALED(raw_); }

bool WaitStatus::stopped() const { return WIFSTOPPED(raw_); }

int WaitStatus::exitCode() const { return exited() ? WEXITSTATUS(raw_) : 0; }

int WaitStatus::signal() const {
    if (killed()) return WTERMSIG(raw_);
    if (stopped()) return WSTOPSIG(raw_);
    return 0;
}

std::string WaitStatus::describe() const {
    if (exited()) return "exited with " + std::to_string(exitCode());
    if (killed()) return "killed by signal " + std::to_string(signal());
    if (stopped()) return "stopped by signal " + std::to_string(signal());
    char text[32];
    snprintf(text, sizeof text, "status 0x%x", static_cast<unsigned>(raw_));
    return text;
}

}  // namespace zuv
