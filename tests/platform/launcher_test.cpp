// The launcher contract, checked against whichever backend this build uses,
// with a probe program as the child.
#include "forked_call.h"
#include "launcher_traits.h"
#include "log_capture.h"
#include "process_census.h"
#include "platform/process_launcher.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using zuv_test::info;
using zuv_test::LogCapture;
using zuv_test::LogEntry;

constexpr int kUntouched = 0x5a5a;

// glibc's posix_spawn ignores its two internal signals (32 and 33) in the
// child before the exec, so they stay ignored in the program. Under qemu the
// target's signals 32 and 33 are the host's 34 and 35, since the host's own C
// library holds 32 and 33. The vfork backend leaves every disposition at its
// default.
constexpr const char* kChildSigIgn = !zuv_test::kPosixSpawnBackend ? "SigIgn:\t0000000000000000"
                                     : zuv_test::kUnderEmulation   ? "SigIgn:\t0000000600000000"
                                                                   : "SigIgn:\t0000000180000000";

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

int openFdCount() {
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

class Launcher : public ::testing::Test {
protected:
    LogCapture log;
    int fdsBefore = openFdCount();

    int launch(const std::vector<std::string>& args, int* status) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        return zuv::launchAndWait(argv.data(), status);
    }
    // Runs the probe with the given arguments, split at spaces.
    int probe(const std::string& args, int* status) {
        std::vector<std::string> all{LAUNCHER_PROBE};
        for (const std::string& word : split(args)) all.push_back(word);
        return launch(all, status);
    }
    // The same through launch() with options.
    zuv::LaunchResult probeWith(const std::string& args, const zuv::LaunchOptions& options) {
        std::vector<std::string> all{LAUNCHER_PROBE};
        for (const std::string& word : split(args)) all.push_back(word);
        std::vector<char*> argv;
        for (const std::string& arg : all) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        return zuv::launch(argv.data(), options);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const LogEntry& line : log.lines()) {
            EXPECT_EQ(line.priority, 4) << line;
            out.push_back(line.text);
        }
        return out;
    }

    void TearDown() override {
        EXPECT_EQ(openFdCount(), fdsBefore) << "a descriptor leaked into the caller";
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
        EXPECT_EQ(errno, ECHILD);
    }
};

struct EndCase {
    const char* name;
    const char* args;
    int exitCode;  // -1 when the child ends by a signal
    int signal;
};

std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }

class LauncherEnd : public Launcher, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LauncherEnd, StoresTheChildsWaitStatus) {
    const EndCase& c = GetParam();
    int status = kUntouched;
    ASSERT_EQ(probe(c.args, &status), 0);
    if (c.exitCode >= 0) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, LauncherEnd,
                         ::testing::Values(EndCase{"exit0", "exit 0", 0, 0}, EndCase{"exit1", "exit 1", 1, 0},
                                           EndCase{"exit3", "exit 3", 3, 0}, EndCase{"exit255", "exit 255", 255, 0},
                                           EndCase{"sigterm", "kill 15", -1, SIGTERM},
                                           EndCase{"sigkill", "kill 9", -1, SIGKILL}),
                         [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// A file that exists but may not be executed.
class PlainFile {
public:
    PlainFile() {
        char name[] = "/tmp/zuv-launcher-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        chmod(name, 0644);
        path_ = name;
    }
    ~PlainFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ExecFailureCase {
    const char* name;
    bool exists;
    int error;
};

std::ostream& operator<<(std::ostream& out, const ExecFailureCase& c) { return out << c.name; }

class LauncherExecFailure : public Launcher, public ::testing::WithParamInterface<ExecFailureCase> {};

TEST_P(LauncherExecFailure, IsAnErrorWithOneLineAndNoStatus) {
    const ExecFailureCase& c = GetParam();
    PlainFile file;
    std::string path = c.exists ? file.path() : file.path() + "-missing";
    int status = kUntouched;
    int result = launch({path, "arg"}, &status);
    if (zuv_test::kExecFailureSeenAsExit127) {
        RecordProperty("exec_failure", "seen as exit 127: posix_spawn under user-mode emulation");
        EXPECT_EQ(result, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 127);
        EXPECT_TRUE(log.lines().empty());
        return;
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(status, kUntouched);
    std::vector<LogEntry> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 6);
    EXPECT_EQ(lines[0].text, "launch " + path + ": " + zuv_test::kExecStep + ": " + strerror(c.error));
}

INSTANTIATE_TEST_SUITE_P(Paths, LauncherExecFailure,
                         ::testing::Values(ExecFailureCase{"missing", false, ENOENT},
                                           ExecFailureCase{"notExecutable", true, EACCES}),
                         [](const ::testing::TestParamInfo<ExecFailureCase>& p) { return std::string(p.param.name); });

TEST_F(Launcher, LogsStdoutAndStderrLineByLine) {
    int status = kUntouched;
    ASSERT_EQ(probe("output", &status), 0);
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines = texts();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "to stdout");
    EXPECT_EQ(lines[1], "to stderr");
    EXPECT_EQ(lines.back(), "no newline at the end");
    // The long line arrives whole, in more than one piece.
    std::string joined;
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].empty());
        joined += lines[i];
    }
    EXPECT_GT(lines.size(), 4u);
    EXPECT_EQ(joined.size(), 10000u);
    EXPECT_EQ(joined.find_first_not_of('x'), std::string::npos);
}

// Descriptors the caller left open without close-on-exec, low and high.
class OpenDescriptors {
public:
    OpenDescriptors() {
        low_ = open("/dev/zero", O_RDONLY);
        high_ = fcntl(low_, F_DUPFD, 200);
    }
    ~OpenDescriptors() {
        close(low_);
        close(high_);
    }
    bool ok() const { return low_ > 2 && high_ >= 200; }

private:
    int low_;
    int high_;
};

TEST_F(Launcher, ChildHasOnlyNullStdinAndOnePipe) {
    OpenDescriptors inherited;
    ASSERT_TRUE(inherited.ok());
    int status = kUntouched;
    ASSERT_EQ(probe("fds", &status), 0);
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines = texts();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "fd 0 /dev/null");
    EXPECT_EQ(lines[1].rfind("fd 1 pipe:[", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "fd 2 " + lines[1].substr(5));
}

// The caller's own stdin holds data for as long as this lives.
class CallerStdinWithData {
public:
    CallerStdinWithData() {
        int fds[2];
        saved_ = dup(STDIN_FILENO);
        if (saved_ < 0 || pipe(fds) != 0) return;
        ok_ = write(fds[1], "data", 4) == 4 && dup2(fds[0], STDIN_FILENO) == STDIN_FILENO;
        close(fds[0]);
        close(fds[1]);
    }
    ~CallerStdinWithData() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    bool ok() const { return ok_; }

private:
    int saved_;
    bool ok_ = false;
};

// From here on close_range fails in this process as on kernels before 5.9,
// which is what most devices at API level 24 run.
bool withoutCloseRange() {
#ifdef SYS_close_range
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return true;
#endif
}

// Runs in a child process of the test: the filter cannot be taken back.
[[noreturn]] void launchFdsProbeWithoutCloseRange() {
    rlimit limit{256, 256};
    OpenDescriptors inherited;
    if (!inherited.ok() || setrlimit(RLIMIT_NOFILE, &limit) != 0 || !withoutCloseRange()) {
        fprintf(stderr, "setup failed\n");
        _exit(2);
    }
    LogCapture log;
    char probe[] = LAUNCHER_PROBE;
    char mode[] = "fds";
    char* argv[] = {probe, mode, nullptr};
    int status = kUntouched;
    int result = zuv::launchAndWait(argv, &status);
    std::string seen;
    for (const LogEntry& line : log.lines()) seen += line.text.substr(0, 6) + ",";
    fprintf(stderr, "result %d status %d fds %s\n", result, status, seen.c_str());
    _exit(result == 0 && status == 0 && seen == "fd 0 /,fd 1 p,fd 2 p," ? 0 : 1);
}

TEST_F(Launcher, ClosesTheCallersDescriptorsWithoutCloseRange) {
    if (zuv_test::kUnderEmulation) {
        // qemu refuses seccomp filters, which would bind the emulator itself.
        ASSERT_NE(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr), 0);
        GTEST_SKIP() << "qemu refuses seccomp filters; the native stages run this case";
    }
    EXPECT_EXIT(launchFdsProbeWithoutCloseRange(), ::testing::ExitedWithCode(0), "fds fd 0 /,fd 1 p,fd 2 p,");
}

TEST_F(Launcher, StdinIsEmptyWhateverTheCallersHolds) {
    CallerStdinWithData callerStdin;
    ASSERT_TRUE(callerStdin.ok());
    int status = kUntouched;
    ASSERT_EQ(probe("stdin", &status), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"stdin eof"});
}

// Blocks and ignores some signals in the calling thread for one test.
class CallerSignals {
public:
    CallerSignals() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, &savedMask_);
        savedUsr2_ = signal(SIGUSR2, SIG_IGN);
        savedPipe_ = signal(SIGPIPE, SIG_IGN);
    }
    ~CallerSignals() {
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        signal(SIGUSR2, savedUsr2_);
        signal(SIGPIPE, savedPipe_);
    }
    static sigset_t currentMask() {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        return mask;
    }

private:
    sigset_t savedMask_;
    sighandler_t savedUsr2_;
    sighandler_t savedPipe_;
};

TEST_F(Launcher, ChildStartsWithEmptyMaskAndDefaultDispositions) {
    CallerSignals caller;
    int status = kUntouched;
    ASSERT_EQ(probe("signals", &status), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"SigBlk:\t0000000000000000", kChildSigIgn}));
    // The caller's own mask is as it was.
    sigset_t after = CallerSignals::currentMask();
    EXPECT_TRUE(sigismember(&after, SIGUSR1));
    EXPECT_TRUE(sigismember(&after, SIGTERM));
    EXPECT_FALSE(sigismember(&after, SIGUSR2));
    EXPECT_EQ(signal(SIGUSR2, SIG_IGN), SIG_IGN);
}

// ---- launch() with options ----------------------------------------------

// A text of the given size whose bytes are not all alike, NUL included.
std::string patterned(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 % 251);
    return text;
}

struct InputCase {
    const char* name;
    std::string input;
};

std::ostream& operator<<(std::ostream& out, const InputCase& c) { return out << c.name; }

class LauncherInput : public Launcher, public ::testing::WithParamInterface<InputCase> {};

// The probe copies its stdin to stdout as it reads: input and output run at
// once, so a launcher that wrote all input before reading would deadlock on
// anything larger than the two pipes.
TEST_P(LauncherInput, IsDeliveredWholeWhileOutputIsRead) {
    std::string captured;
    zuv::LaunchOptions options;
    options.input = &GetParam().input;
    options.output = zuv::ChildOutput::Capture;
    options.captured = &captured;
    zuv::LaunchResult result = probeWith("echo", options);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.status.succeeded()) << result.status.describe();
    EXPECT_EQ(captured.size(), GetParam().input.size());
    EXPECT_TRUE(captured == GetParam().input);
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, LauncherInput,
                         ::testing::Values(InputCase{"empty", ""},
                                           InputCase{"restoreText", "*filter\n:blacklist-data - [0:0]\nCOMMIT\n"},
                                           InputCase{"threeMebibytes", patterned(3 << 20)}),
                         [](const ::testing::TestParamInfo<InputCase>& p) { return std::string(p.param.name); });

TEST_F(Launcher, InputInLogModeGoesToTheChildAndItsOutputToTheLog) {
    const std::string input = "first\nsecond\n";
    zuv::LaunchOptions options;
    options.input = &input;
    zuv::LaunchResult result = probeWith("echo", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status.raw(), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"first", "second"}));
}

bool sigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
}

struct UnreadCase {
    const char* name;
    const char* args;
    int exitCode;
};

std::ostream& operator<<(std::ostream& out, const UnreadCase& c) { return out << c.name; }

class LauncherUnreadInput : public Launcher, public ::testing::WithParamInterface<UnreadCase> {};

// SIGPIPE is at its default here: a write that raised it would end the test
// program. The result is the child's own.
TEST_P(LauncherUnreadInput, NeitherKillsNorHoldsTheCaller) {
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    const std::string input = patterned(4 << 20);
    zuv::LaunchOptions options;
    options.input = &input;
    zuv::LaunchResult result = probeWith(GetParam().args, options);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.status.exited()) << result.status.describe();
    EXPECT_EQ(result.status.exitCode(), GetParam().exitCode);
    EXPECT_FALSE(sigpipePending());
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Children, LauncherUnreadInput,
                         ::testing::Values(UnreadCase{"exitsAtOnce", "exit 3", 3},
                                           UnreadCase{"closesStdinAndLivesOn", "shut 4", 4}),
                         [](const ::testing::TestParamInfo<UnreadCase>& p) { return std::string(p.param.name); });

// A SIGPIPE that the caller had pending is its own: the launcher leaves it.
TEST_F(Launcher, CallersPendingSigpipeStaysPending) {
    sigset_t pipeOnly;
    sigset_t saved;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved), 0);
    ASSERT_EQ(raise(SIGPIPE), 0);
    const std::string input = patterned(1 << 20);
    zuv::LaunchOptions options;
    options.input = &input;
    zuv::LaunchResult result = probeWith("shut 0", options);
    bool stillPending = sigpipePending();
    int taken = 0;
    if (stillPending) sigwait(&pipeOnly, &taken);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status.raw(), 0);
    EXPECT_TRUE(stillPending);
    EXPECT_FALSE(sigpipePending());
}

struct LimitCase {
    const char* name;
    const char* args;
    size_t inputSize;  // 0: no input (stdin from /dev/null)
    bool timedOut;
    const char* describe;  // how the child ended
};

std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.name; }

class LauncherTimeLimit : public Launcher, public ::testing::WithParamInterface<LimitCase> {};

// TearDown checks that no child is left, running or unreaped.
TEST_P(LauncherTimeLimit, KillsAndReapsAChildStillRunningAtTheBound) {
    const LimitCase& c = GetParam();
    const std::string input = patterned(c.inputSize);
    zuv::LaunchOptions options;
    options.input = c.inputSize > 0 ? &input : nullptr;
    options.timeLimitMs = c.timedOut ? 200 : 60000;
    zuv::LaunchResult result = probeWith(c.args, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.timedOut, c.timedOut);
    EXPECT_EQ(result.status.describe(), c.describe);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(zuv_test::childProcesses(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Children, LauncherTimeLimit,
    ::testing::Values(LimitCase{"readsThenHangs", "readhang", 1 << 20, true, "killed by signal 9"},
                      LimitCase{"ignoresItsInput", "hang", 1 << 20, true, "killed by signal 9"},
                      LimitCase{"hangsWithoutInput", "hang", 0, true, "killed by signal 9"},
                      LimitCase{"endsWithinTheBound", "exit 4", 1 << 20, false, "exited with 4"}),
    [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

TEST_F(Launcher, CaptureKeepsStdoutWholeAndLogsStderr) {
    std::string captured = "kept ";
    zuv::LaunchOptions options;
    options.output = zuv::ChildOutput::Capture;
    options.captured = &captured;
    zuv::LaunchResult result = probeWith("streams", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status.raw(), 0);
    static const char kExpected[] = "kept captured\0whole\nno newline";
    EXPECT_EQ(captured, std::string(kExpected, sizeof kExpected - 1));
    EXPECT_EQ(texts(), std::vector<std::string>{"to stderr"});
}

// The stop is reported; the child is killed and reaped (TearDown: no child
// left, stopped or zombie).
TEST_F(Launcher, StoppedChildIsReportedStoppedKilledAndReaped) {
    zuv::LaunchResult result = probeWith("stop", zuv::LaunchOptions{});
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.status.stopped());
    EXPECT_EQ(result.status.signal(), SIGSTOP);
    EXPECT_EQ(result.status.raw(), 0x137f);
    EXPECT_EQ(zuv_test::childProcesses(), std::vector<pid_t>{});
    int status = kUntouched;
    ASSERT_EQ(probe("stop", &status), 0);
    EXPECT_EQ(status, 0x137f);
}

// The grandchild holds the output pipe for a minute; the launch ends with the
// child, and the grandchild is still there to prove it (ctest's timeout
// catches a launcher that waits for it).
TEST_F(Launcher, EndsWithTheChildNotWithADescendantHoldingItsOutput) {
    int status = kUntouched;
    ASSERT_EQ(probe("linger 60000", &status), 0);
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines = texts();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].rfind("lingerer ", 0), 0u) << lines[0];
    pid_t lingerer = std::stoi(lines[0].substr(9));
    EXPECT_NE(zuv_test::processState(lingerer), '?');
    kill(lingerer, SIGKILL);
}

struct LinesCase {
    const char* name;
    const char* args;
    std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& out, const LinesCase& c) { return out << c.name; }

class LauncherLines : public Launcher, public ::testing::WithParamInterface<LinesCase> {};

// Pieces are at most 1,023 bytes; a line that fills its last piece exactly
// is not followed by an empty one. A NUL byte shows as "\0".
TEST_P(LauncherLines, AreLoggedInPiecesWithNulShown) {
    int status = kUntouched;
    ASSERT_EQ(probe(GetParam().args, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(texts(), GetParam().lines);
}

const std::string k1022(1022, 'x');
const std::string k1023(1023, 'x');

INSTANTIATE_TEST_SUITE_P(
    Outputs, LauncherLines,
    ::testing::Values(LinesCase{"exactly1023", "line 1023", {k1023, "after"}},
                      LinesCase{"twice1023", "line 2046", {k1023, k1023, "after"}},
                      LinesCase{"just1024", "line 1024", {k1023, "x", "after"}},
                      LinesCase{"empty", "line 0", {"", "after"}},
                      LinesCase{"nul", "nul", {"before\\0after", "\\0"}},
                      LinesCase{"nulAtTheCut", "nulat 1022", {k1022, "\\0"}}),
    [](const ::testing::TestParamInfo<LinesCase>& p) { return std::string(p.param.name); });

// ---- The caller's standard descriptors closed ---------------------------

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

std::ostream& operator<<(std::ostream& out, const ClosedCase& c) { return out << c.name; }

class LauncherClosedStandardFds : public Launcher, public ::testing::WithParamInterface<ClosedCase> {};

// "P:text" for each line, joined by "|".
std::string joinedLines(const std::vector<LogEntry>& lines) {
    std::string joined;
    for (const LogEntry& line : lines) joined += (joined.empty() ? "" : "|") + std::to_string(line.priority) + ":" + line.text;
    return joined;
}

std::string shown(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += c == '\0' ? "\\0" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

// A caller whose 0, 1 or 2 is closed gets those numbers back from the next
// pipe or open. Whatever the launcher's own descriptors then are, the child
// gets /dev/null or its input as 0 and the pipes as 1 and 2, and what it
// writes on stderr reaches the log: in the log mode, with the output captured
// (stderr on a pipe of its own) and with input. In a forked child, whose
// descriptors the test may close.
TEST_P(LauncherClosedStandardFds, ChildStillGetsAllThreeAndItsStderrIsLogged) {
    const std::vector<int> closed = GetParam().closed;
    zuv_test::ForkedAnswer answer = zuv_test::runInForkedChild([this, closed] {
        for (int fd : closed) close(fd);
        std::vector<std::string> seen;
        LogCapture childLog;
        zuv::LaunchResult fds = probeWith("fds", zuv::LaunchOptions{});
        seen.push_back("fds " + fds.status.describe() + " " + joinedLines(childLog.lines()));
        childLog.clear();

        std::string captured;
        zuv::LaunchOptions capture;
        capture.output = zuv::ChildOutput::Capture;
        capture.captured = &captured;
        zuv::LaunchResult streams = probeWith("streams", capture);
        seen.push_back("streams " + streams.status.describe() + " captured " + shown(captured) + " logged " +
                       joinedLines(childLog.lines()));
        childLog.clear();

        const std::string input = "first\nsecond\n";
        zuv::LaunchOptions withInput;
        withInput.input = &input;
        zuv::LaunchResult echo = probeWith("echo", withInput);
        seen.push_back("echo " + echo.status.describe() + " " + joinedLines(childLog.lines()));
        return seen;
    });
    ASSERT_TRUE(answer.returned) << answer.ending;
    ASSERT_EQ(answer.values.size(), 3u);
    // fd 1 and fd 2 are one pipe, whose number is the kernel's.
    const std::string& fds = answer.values[0];
    const std::string head = "fds exited with 0 4:fd 0 /dev/null|4:fd 1 ";
    ASSERT_EQ(fds.rfind(head, 0), 0u) << fds;
    const std::string pipe = fds.substr(head.size(), fds.find('|', head.size()) - head.size());
    EXPECT_EQ(pipe.rfind("pipe:[", 0), 0u) << fds;
    EXPECT_EQ(fds, "fds exited with 0 4:fd 0 /dev/null|4:fd 1 " + pipe + "|4:fd 2 " + pipe);
    EXPECT_EQ(answer.values[1], "streams exited with 0 captured captured\\0whole\\nno newline logged 4:to stderr");
    EXPECT_EQ(answer.values[2], "echo exited with 0 4:first|4:second");
}

INSTANTIATE_TEST_SUITE_P(Callers, LauncherClosedStandardFds,
                         ::testing::Values(ClosedCase{"none", {}}, ClosedCase{"stdin", {0}}, ClosedCase{"stdout", {1}},
                                           ClosedCase{"stderr", {2}}, ClosedCase{"stdinStdout", {0, 1}},
                                           ClosedCase{"stdinStderr", {0, 2}}, ClosedCase{"stdoutStderr", {1, 2}},
                                           ClosedCase{"all", {0, 1, 2}}),
                         [](const ::testing::TestParamInfo<ClosedCase>& p) { return std::string(p.param.name); });

// ---- The caller's signal mask -------------------------------------------

// Every signal the calling thread blocks, as numbers.
std::vector<int> blockedSignals() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::vector<int> blocked;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&mask, sig) == 1) blocked.push_back(sig);
    }
    return blocked;
}

struct MaskCase {
    const char* name;
    std::vector<int> blocked;  // empty with `all` false: none
    bool all;
};

std::ostream& operator<<(std::ostream& out, const MaskCase& c) { return out << c.name; }

struct MaskChild {
    const char* name;
    const char* args;
    size_t inputSize;
};

std::ostream& operator<<(std::ostream& out, const MaskChild& c) { return out << c.name; }

class LauncherCallerMask : public Launcher,
                           public ::testing::WithParamInterface<std::tuple<MaskCase, MaskChild>> {};

// Writing the input blocks SIGPIPE around each write; the calling thread's
// mask is the same afterwards as before, whatever it held and whether the
// child read its input, stopped reading or never began.
TEST_P(LauncherCallerMask, IsTheSameAfterALaunchWithInput) {
    const MaskCase& mask = std::get<0>(GetParam());
    const MaskChild& child = std::get<1>(GetParam());
    sigset_t wanted;
    sigset_t saved;
    if (mask.all) {
        sigfillset(&wanted);
    } else {
        sigemptyset(&wanted);
        for (int sig : mask.blocked) sigaddset(&wanted, sig);
    }
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &wanted, &saved), 0);
    const std::vector<int> before = blockedSignals();
    const std::string input = patterned(child.inputSize);
    zuv::LaunchOptions options;
    options.input = &input;
    options.output = zuv::ChildOutput::Capture;
    zuv::LaunchResult result = probeWith(child.args, options);
    const std::vector<int> after = blockedSignals();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.status.exited()) << result.status.describe();
    if (!mask.all) {
        EXPECT_EQ(before, mask.blocked);
    }
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, LauncherCallerMask,
    ::testing::Combine(::testing::Values(MaskCase{"none", {}, false}, MaskCase{"sigpipe", {SIGPIPE}, false},
                                         MaskCase{"usr1Term", {SIGUSR1, SIGTERM}, false},
                                         MaskCase{"pipeAlarmChld", {SIGPIPE, SIGALRM, SIGCHLD}, false},
                                         MaskCase{"every", {}, true}),
                       ::testing::Values(MaskChild{"readsIt", "echo", 1 << 20},
                                         MaskChild{"closesItEarly", "shut 0", 4 << 20},
                                         MaskChild{"exitsWithoutReading", "exit 3", 4 << 20})),
    [](const ::testing::TestParamInfo<std::tuple<MaskCase, MaskChild>>& p) {
        return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

// ---- A descendant that writes without end -------------------------------

// The descriptors this process has open now.
std::set<int> openFds() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') fds.insert(atoi(entry->d_name));
    }
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

// Keeps the first line logged and counts the others, storing none of them:
// a flood of lines costs no memory.
//
// A sink that cannot be outrun by the flood it logs: from the first "y" on,
// every 1024 of them (2 KiB taken from the pipe) it waits until the launch's
// pipes hold at least half a pipe unread again, or their writers are gone.
// The reader thus never finds the flooded pipe empty while the flooder
// lives, whatever the cores and the load: only the launcher's own bound on
// what it takes after the child ends can end the launch.
class LineCounter {
public:
    // The logger is installed outside the mutex: liblog calls count() under
    // its own lock, so holding ours while taking liblog's would invert them.
    LineCounter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            first_.clear();
            ys_ = 0;
            others_ = 0;
        }
        // Only the launching thread logs, and only while it launches: the
        // descriptors are its alone.
        fdsBefore_ = openFds();
        pipes_.clear();
        pipesFound_ = false;
        __android_log_set_logger(count);
    }
    ~LineCounter() { __android_log_set_logger(__android_log_stderr_logger); }
    LineCounter(const LineCounter&) = delete;
    LineCounter& operator=(const LineCounter&) = delete;

    std::string first() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }
    size_t ys() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ys_;
    }
    // Lines after the first that are not "y" at info priority.
    size_t others() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return others_;
    }

private:
    static constexpr int kBacklogBytes = 32768;
    static constexpr int kWaitLimitMs = 5000;

    static void count(const __android_logger_data* data, const char* message) {
        bool wait = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (first_.empty()) {
                first_ = std::to_string(data->priority) + ":" + message;
            } else if (data->priority == 4 && strcmp(message, "y") == 0) {
                wait = ys_++ % 1024 == 0;
            } else {
                ++others_;
            }
        }
        if (wait) waitForBacklog();
    }

    // The launch's pipes: those opened since the counter was made.
    static void findPipes() {
        for (int fd : openFds()) {
            if (fdsBefore_.count(fd) != 0) continue;
            char target[64] = {0};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 && strncmp(target, "pipe:", 5) == 0) {
                pipes_.push_back(fd);
            }
        }
        pipesFound_ = true;
    }

    static void waitForBacklog() {
        if (!pipesFound_) findPipes();
        for (int waited = 0; waited < kWaitLimitMs; ++waited) {
            bool written = false;
            for (int fd : pipes_) {
                int unread = 0;
                if (ioctl(fd, FIONREAD, &unread) != 0) continue;
                if (unread >= kBacklogBytes) return;
                pollfd ready = {fd, POLLIN, 0};
                written = written || (poll(&ready, 1, 0) >= 0 && (ready.revents & (POLLHUP | POLLNVAL)) == 0);
            }
            if (!written) return;
            usleep(1000);
        }
    }

    static std::mutex mutex_;
    static std::string first_;
    static size_t ys_;
    static size_t others_;
    static std::set<int> fdsBefore_;
    static std::vector<int> pipes_;
    static bool pipesFound_;
};

std::mutex LineCounter::mutex_;
std::string LineCounter::first_;
size_t LineCounter::ys_ = 0;
size_t LineCounter::others_ = 0;
std::set<int> LineCounter::fdsBefore_;
std::vector<int> LineCounter::pipes_;
bool LineCounter::pipesFound_ = false;

// Orphaned descendants become this process's children while it lives, so
// that the test can wait for them and see how they ended.
class OrphansComeHere {
public:
    OrphansComeHere() : ok_(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {}
    ~OrphansComeHere() { prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
    OrphansComeHere(const OrphansComeHere&) = delete;
    OrphansComeHere& operator=(const OrphansComeHere&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// For where this process cannot become the orphans' reaper (qemu's user mode
// refuses it): whether pid has ended, as a zombie or gone, within seconds.
// How it ended cannot be seen from here.
bool endsWithin(pid_t pid, int seconds) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int waited = 0; waited < seconds * 100; ++waited) {
        std::ifstream in(stat);
        std::string line;
        if (!std::getline(in, line)) return true;
        const size_t afterName = line.rfind(") ");
        if (afterName != std::string::npos && afterName + 2 < line.size() && line[afterName + 2] == 'Z') return true;
        usleep(10000);
    }
    return false;
}

struct FloodCase {
    const char* name;
    zuv::ChildOutput output;
    int floodFd;  // the child's descriptor the descendant floods
};

std::ostream& operator<<(std::ostream& out, const FloodCase& c) { return out << c.name; }

class LauncherFlood : public Launcher, public ::testing::WithParamInterface<FloodCase> {};

// `yes & sleep 0.2`: the child leaves a descendant that keeps writing to a
// pipe the launcher reads, and exits. What is taken after the child is
// reaped is bounded, so the launch ends and lets the pipe go, and the
// descendant dies of SIGPIPE at its next write. The log sink waits for the
// writer to keep the pipe half full (LineCounter), so a drain that read to
// the pipe's end would never end, even with one core for both. The watchdog
// is no bound on the launch's time: after 20 s it kills the flood so that
// such a launch fails the test instead of hanging it.
TEST_P(LauncherFlood, EndsAfterTheChildAndLetsTheDescendantGo) {
    const FloodCase& c = GetParam();
    OrphansComeHere orphans;
    const bool reaper = orphans.ok();
    if (!reaper) {
        ASSERT_TRUE(zuv_test::kUnderEmulation) << strerror(errno);
    }
    std::string captured;
    zuv::LaunchResult result;
    bool watchdogFired = false;
    {
        LineCounter lines;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!ended.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
                watchdogFired = true;
                for (pid_t pid : zuv_test::childProcesses()) kill(pid, SIGKILL);
            }
        });
        zuv::LaunchOptions options;
        options.output = c.output;
        options.captured = &captured;
        result = probeWith("flood 200 " + std::to_string(c.floodFd), options);
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_one();
        watchdog.join();

        const std::string pidLine = c.output == zuv::ChildOutput::Capture ? captured : lines.first() + "\n";
        const std::string lead = c.output == zuv::ChildOutput::Capture ? "flooder " : "4:flooder ";
        ASSERT_EQ(pidLine.rfind(lead, 0), 0u) << pidLine;
        const pid_t flooder = std::stoi(pidLine.substr(lead.size()));
        EXPECT_EQ(pidLine, lead + std::to_string(flooder) + "\n");
        if (reaper) {
            int status = 0;
            ASSERT_EQ(waitpid(flooder, &status, 0), flooder);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "flooder status " << status;
        } else {
            EXPECT_TRUE(endsWithin(flooder, 20)) << "the flooder went on after the launch let the pipe go";
        }
        EXPECT_FALSE(watchdogFired) << "the launch waited for the flood to end";
        EXPECT_GT(lines.ys(), 0u);
        EXPECT_EQ(lines.others(), 0u);
    }
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status.describe(), "exited with 0");
}

INSTANTIATE_TEST_SUITE_P(Descendants, LauncherFlood,
                         ::testing::Values(FloodCase{"loggedOutput", zuv::ChildOutput::Log, 1},
                                           FloodCase{"loggedErrorsOfACapturedRun", zuv::ChildOutput::Capture, 2}),
                         [](const ::testing::TestParamInfo<FloodCase>& p) { return std::string(p.param.name); });

}  // namespace
