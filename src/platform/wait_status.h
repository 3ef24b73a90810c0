// A child's wait status as a value: how it ended, and one line that says so.
#ifndef ZUV_PLATFORM_WAIT_STATUS_H
#define ZUV_PLATFORM_WAIT_STATUS_H

#include <string>

namespace zuv {

class WaitStatus {
public:
    // 0 is what a status reads before any child has been waited for.
    constexpr WaitStatus() = default;
    constexpr explicit WaitStatus(int raw) : raw_(raw) {}

    // The integer waitpid stored, as log lines show it.
    int raw() const { return raw_; }

    bool exited() const;   // ended by exit: exitCode() holds its code
    bool killed() const;   // ended by a signal: signal() names it
    bool stopped() const;  // stopped by a signal: signal() names it
    int exitCode() const;
    int signal() const;

    // Exited with code 0: the only outcome a run of the tool counts as success.
    bool succeeded() const { return exited() && exitCode() == 0; }

    // "exited with 1", "killed by signal 9", "stopped by signal 19", or
    // "status 0x..." for anything else.
    std::string describe() const;

private:
    int raw_ = 0;
};

}  // namespace zuv

#endif
