/*
 * Decodes the integer waitpid stored through the wait macros; the code and signal getters give 0
 * for a status of another kind, so the matching test comes first.
 */
#include "platform/wait_status.h"

#include <sys/wait.h>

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
    std::string hex;
    // Digits come out lowest first, so each goes in front; the unsigned shift brings in zeros,
    // which ends the loop for a negative status too.
    for (unsigned rest = static_cast<unsigned>(raw_); hex.empty() || rest != 0; rest >>= 4) {
        hex.insert(hex.begin(), "0123456789abcdef"[rest & 0xf]);
    }
    return "status 0x" + hex;
}

}  // namespace zuv
