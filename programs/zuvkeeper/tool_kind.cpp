/*
 * Finds out which kernel interface a firewall tool drives by running it with "-V" and reading what
 * it prints. askToolKind starts the tool in a child process, gathers its standard output through a
 * pipe until the pipe closes or the time is up, then reaps the child. After an exit with status 0
 * the first line goes to kindOfVersionLine; other outcomes leave the kind Unknown and put the
 * reason in the answer's line.
 */
#include "tool_kind.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvkeeper {

ToolKind kindOfVersionLine(const std::string& line) {
    // "NAME vX.Y.Z" and, from the builds that know both kernels, a word in
    // brackets after it.
    size_t version = line.find(" v");
    // The byte after " v" must exist and be a digit: in "iptables v1.8.9" the match is at 8 and
    // the digit at 10.
    if (version == std::string::npos || version + 2 >= line.size() || line[version + 2] < '0' ||
        line[version + 2] > '9') {
        return ToolKind::Unknown;
    }
    if (line.find("(nf_tables)", version) != std::string::npos) return ToolKind::Nftables;
    if (line.find("(legacy)", version) != std::string::npos) return ToolKind::Xtables;
    // No word at all: a build from before nf_tables, which drives x_tables.
    return line.find('(', version) == std::string::npos ? ToolKind::Xtables : ToolKind::Unknown;
}

namespace {

int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

ToolAnswer askToolKind(const std::string& tool, int limitMs) {
    ToolAnswer answer;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        answer.line = std::string("no pipe: ") + strerror(errno);
        return answer;
    }
    const char* argv[] = {tool.c_str(), "-V", nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The keeper's signal mask
        // is not the tool's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        // The copies dup2 makes do not carry close-on-exec, so 0, 1 and 2 stay open in the tool
        // while the pipe's own descriptors close at exec.
        if (null < 0 || dup2(null, 0) < 0 || dup2(pipeFds[1], 1) < 0 || dup2(null, 2) < 0) _exit(127);
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    // Left open here, this write end would keep read from reporting end of file.
    close(pipeFds[1]);
    if (pid < 0) {
        answer.line = std::string("cannot start it: ") + strerror(errno);
        close(pipeFds[0]);
        return answer;
    }
    std::string out;
    const int64_t end = nowMs() + limitMs;
    bool timedOut = false;
    for (;;) {
        int64_t left = end - nowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{pipeFds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // Zero is poll's own timeout; the check at the top of the loop then ends it.
        if (ready <= 0) continue;
        char buf[256];
        ssize_t got = read(pipeFds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // A version line is short; more is no version.
        if (out.size() < 4096) out.append(buf, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    // Comes before the wait below, which would otherwise last as long as the tool does.
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        answer.line = "it did not answer within " + std::to_string(limitMs) + " ms";
        return answer;
    }
    std::string first = out.substr(0, out.find('\n'));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        answer.line = WIFEXITED(status) ? "it exited " + std::to_string(WEXITSTATUS(status))
                                        : "it was killed by signal " + std::to_string(WTERMSIG(status));
        return answer;
    }
    answer.kind = kindOfVersionLine(first);
    answer.line = answer.kind == ToolKind::Unknown ? "no version in \"" + first + "\"" : first;
    return answer;
}

}  // namespace zuvkeeper
