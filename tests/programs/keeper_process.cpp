/*
 * Forks and execs the program under test, then tracks it through pid_, status_ and reaped_.
 * Reaping happens in running(), which waitExit polls, or in the destructor. Once reaped_ is set
 * the pid may belong to another process, so nothing signals or waits for it again. Log queries
 * reread the whole file on each call, so they also work after the process has ended.
 */
#include "keeper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace zuv_test {

KeeperProcess::KeeperProcess(const std::string& binary, const std::vector<std::string>& args,
                             const std::string& logPath)
    : logPath_(logPath) {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    // These point into the strings of argv, which must stay unchanged until execv has used them.
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    // Close-on-exec drops this descriptor in the new program, while the dup2 copies on 1 and 2
    // stay open. If the open fails, pid_ stays -1 and started() is false.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // A test that dies leaves no keeper behind.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0) _exit(127);
        // The test's own mask and handlers are not the keeper's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(pointers[0], pointers.data());
        // Reached only when execv fails. The parent still sees started() as true and learns of it
        // as exit code 127.
        _exit(127);
    }
    close(log);
}

KeeperProcess::~KeeperProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
}

void KeeperProcess::signal(int signo) const {
    if (pid_ > 0 && !reaped_) kill(pid_, signo);
}

int KeeperProcess::waitExit(int timeoutMs) {
    // The result is ignored because running() sets reaped_, which tells an ended process from a
    // timeout.
    waitUntil([this] { return !running(); }, timeoutMs);
    if (!reaped_) return -2;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool KeeperProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    // WNOHANG returns 0 while the child runs, and its pid once, when it has ended and is reaped.
    pid_t got = waitpid(pid_, &status_, WNOHANG);
    if (got == pid_) reaped_ = true;
    return !reaped_;
}

std::string KeeperProcess::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t KeeperProcess::count(const std::string& text) const {
    std::string all = log();
    size_t found = 0;
    // Resumes after each match, so overlapping ones aren't counted: "aa" occurs once in "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++found;
    return found;
}

// Counts from the start of the log; to await a new occurrence, pass the current count plus one.
bool KeeperProcess::waitForLog(const std::string& text, int timeoutMs, size_t times) const {
    return waitUntil([&] { return count(text) >= times; }, timeoutMs);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before the deadline, so even a timeout of 0 evaluates the condition once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace zuv_test
