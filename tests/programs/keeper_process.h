// zuvkeeper run as a real process by a test: started in the calling
// thread's network namespace with the arguments given, its log (stderr)
// kept in a file, signalled and waited for.
#ifndef ZUV_TESTS_KEEPER_PROCESS_H
#define ZUV_TESTS_KEEPER_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zuv_test {

class KeeperProcess {
public:
    // Starts binary with args; its stdout and stderr go to logPath.
    KeeperProcess(const std::string& binary, const std::vector<std::string>& args, const std::string& logPath);
    // Kills it (SIGKILL) if it still runs, and reaps it.
    ~KeeperProcess();
    KeeperProcess(const KeeperProcess&) = delete;
    KeeperProcess& operator=(const KeeperProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int signo) const;
    // Waits up to timeoutMs for it to end; its exit code, -1 for a signal,
    // -2 when it still runs.
    int waitExit(int timeoutMs);
    // Whether it is still running (not exited, not a zombie).
    bool running();

    // Everything it has logged so far.
    std::string log() const;
    // How often text occurs in the log.
    size_t count(const std::string& text) const;
    // Waits up to timeoutMs until text occurs in the log at least times times.
    bool waitForLog(const std::string& text, int timeoutMs, size_t times = 1) const;

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string logPath_;
};

// Polls condition every 20 ms for up to timeoutMs.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

}  // namespace zuv_test

#endif
