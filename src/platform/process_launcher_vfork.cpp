// Launcher backend on vfork and execve, for C libraries without posix_spawn
// (bionic before API level 28). The child borrows the caller's memory until it
// has called execve or _exit, so the cost of a launch does not grow with the
// caller's memory; in exchange the child may do nothing but async-signal-safe
// system calls on data prepared before the vfork.
#include "platform/child_pipes.h"
#include "platform/child_start.h"
#include "platform/child_wait.h"
#include "platform/launch_failure.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace zuv {
namespace {

// What the child did last before it gave up, as it reports it; the parent
// names the step in its error line.
enum ChildStep : int { kStepDup2, kStepSignalMask, kStepExec, kStepKeep, kStepCount };
const char* const kStepNames[kStepCount] = {"dup2", "signal mask", "exec", "keep descriptor"};

// One write of it is atomic (far below PIPE_BUF).
struct ChildReport {
    int step;
    int error;
};

// Everything the child needs, gathered before the vfork so that the child
// itself neither allocates nor looks anything up.
struct ChildSetup {
    char* const* argv;
    ChildFds fds;  // its standard descriptors to be, close-on-exec
    int reportFd;  // write end of the report pipe, close-on-exec
    int fdLimit;   // one past the highest descriptor the fallback loop closes
};

// The signal mask as the kernel holds it: 64 signals, whatever the C library's
// sigset_t can express. pthread_sigmask would leave the C library's internal
// signals open and, on 32-bit bionic, every real-time signal.
using KernelSigset = uint64_t;
constexpr KernelSigset kAllSignals = ~KernelSigset{0};
constexpr KernelSigset kNoSignals = 0;

int setKernelMask(const KernelSigset* mask, KernelSigset* old) {
    return static_cast<int>(syscall(SYS_rt_sigprocmask, SIG_SETMASK, mask, old, sizeof(KernelSigset)));
}

// Closes every descriptor from `from` to `last`: close_range when the kernel
// has it, else one by one, up to the descriptor limit read before the vfork.
void closeRange(int from, unsigned last, int fdLimit) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(from), last, 0u) == 0) {
        return;
    }
#endif
    for (int fd = from; fd < fdLimit && static_cast<unsigned>(fd) <= last; ++fd) {
        close(fd);
    }
}

// Tells the parent which step failed and why; the program was not started.
[[noreturn]] void failChild(int reportFd, ChildStep step) {
    ChildReport report{step, errno};
    ssize_t ignored = write(reportFd, &report, sizeof report);
    (void)ignored;
    _exit(127);
}

// Runs in the vforked child: only system calls, only on the setup's data.
[[noreturn]] void runChild(const ChildSetup& setup) {
    // Every signal is still blocked, as the parent left it: no handler of the
    // caller can run on the borrowed memory before the dispositions are reset.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        // Fails harmlessly for SIGKILL, SIGSTOP and the C library's own signals.
        sigaction(sig, &dfl, nullptr);
    }
    if (dup2(setup.fds.in, STDIN_FILENO) < 0 || dup2(setup.fds.out, STDOUT_FILENO) < 0 ||
        dup2(setup.fds.err, STDERR_FILENO) < 0) {
        failChild(setup.reportFd, kStepDup2);
    }
    // The report pipe stays open until execve closes it; the kept
    // descriptor stays open past it.
    int keep[2] = {setup.reportFd, setup.fds.kept};
    if (keep[1] >= 0 && keep[1] < keep[0]) {
        keep[0] = setup.fds.kept;
        keep[1] = setup.reportFd;
    }
    int from = STDERR_FILENO + 1;
    for (int kept : keep) {
        if (kept < 0) continue;
        if (kept > from) closeRange(from, static_cast<unsigned>(kept - 1), setup.fdLimit);
        from = kept + 1;
    }
    closeRange(from, ~0u, setup.fdLimit);
    if (setup.fds.kept >= 0 && fcntl(setup.fds.kept, F_SETFD, 0) != 0) {
        failChild(setup.reportFd, kStepKeep);
    }
    if (setKernelMask(&kNoSignals, nullptr) != 0) {
        failChild(setup.reportFd, kStepSignalMask);
    }
    execve(setup.argv[0], setup.argv, environ);
    failChild(setup.reportFd, kStepExec);
}

// Every signal blocked around the vfork, so that none is handled in the
// child while it shares the caller's memory; the caller's mask is restored
// before returning. Returns the child's pid, or -1 with errno set.
pid_t startVforked(const ChildSetup& setup) {
    KernelSigset saved;
    if (setKernelMask(&kAllSignals, &saved) != 0) {
        return -1;
    }
    // The backend exists because posix_spawn is missing where it is used.
    pid_t pid = vfork();  // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (pid == 0) {
        // runChild keeps to async-signal-safe system calls and ends in execve or _exit.
        runChild(setup);  // NOLINT(clang-analyzer-unix.Vfork)
    }
    int vforkErrno = errno;
    setKernelMask(&saved, nullptr);
    errno = vforkErrno;
    return pid;
}

// The bound of the one-by-one fallback: no descriptor can be opened at or
// above the soft limit. An unlimited one falls back to the kernel's default
// ceiling (fs.nr_open).
int descriptorLimit() {
    constexpr rlim_t kCeiling = 1 << 20;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kCeiling) {
        return static_cast<int>(kCeiling);
    }
    return static_cast<int>(limit.rlim_cur);
}

// Reads the child's report: true, with what it said, when the child failed
// before the exec; the pipe just closes when the exec succeeds.
bool readChildReport(int readFd, ChildReport* report) {
    size_t got = 0;
    char* bytes = reinterpret_cast<char*>(report);
    while (got < sizeof *report) {
        ssize_t n = read(readFd, bytes + got, sizeof *report - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got == sizeof *report;
}

const char* stepName(int step) { return step >= 0 && step < kStepCount ? kStepNames[step] : "spawn"; }

}  // namespace

pid_t startChild(char* const argv[], const ChildFds& fds) {
    // Like the other pipes, above the standard descriptors so that the
    // child's dup2 onto 0, 1 and 2 cannot clobber it.
    int reports[2];
    if (!openPipe(reports)) {
        logLaunchFailure(argv[0], "pipe", errno);
        return -1;
    }
    ChildSetup setup{argv, fds, reports[1], descriptorLimit()};
    pid_t pid = startVforked(setup);
    int startErrno = errno;
    close(reports[1]);
    if (pid < 0) {
        close(reports[0]);
        logLaunchFailure(argv[0], "vfork", startErrno);
        return -1;
    }
    ChildReport report{};
    bool failed = readChildReport(reports[0], &report);
    close(reports[0]);
    if (failed) {
        // The child has ended or is about to: reap it, but its status is not the program's.
        int ignored = 0;
        killAndReap(pid, &ignored);
        logLaunchFailure(argv[0], stepName(report.step), report.error);
        return -1;
    }
    return pid;
}

}  // namespace zuv
