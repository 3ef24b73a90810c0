// A child for the launcher tests: reports what it was given, or ends as told.
//   exit N     exit with code N
//   kill N     end by signal N
//   output     lines on stdout and stderr, a long line, a last line without newline
//   fds        each open descriptor as "fd N TARGET"
//   stdin      "stdin eof" when stdin is empty, else "stdin data"
//   signals    the SigBlk and SigIgn lines of /proc/self/status
//   echo       stdin copied to stdout as it comes, until end of input
//   readhang   reads stdin to its end, then sleeps until killed
//   hang       sleeps until killed, stdin unread
//   shut N     reads one byte, closes stdin, sleeps 300 ms, exits with N
//   stop       stops itself (SIGSTOP); exits with 5 if continued
//   linger MS  leaves a grandchild holding stdout and stderr for MS ms,
//              prints "lingerer PID" and exits 0
//   flood MS FD  leaves a grandchild that writes "y" lines to descriptor FD
//              (1 or 2) without end, once "flooder PID" is out on stdout;
//              exits 0 after MS ms
//   line N     a line of N 'x', then the line "after"
//   nul        the lines "before<NUL>after" and "<NUL>"
//   nulat N    N 'x', a NUL, a newline
//   streams    "captured<NUL>whole\nno newline" on stdout, "to stderr\n" on stderr
// Plain system calls only, so that it builds for the host or the target alike.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void put(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) exit(98);
        done += static_cast<size_t>(n);
    }
}

int listFds() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 97;
    std::string report;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = atoi(entry->d_name);
        if (fd == dirfd(dir)) continue;
        char target[256] = {0};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        report += "fd " + std::to_string(fd) + " " + (n > 0 ? target : "?") + "\n";
    }
    closedir(dir);
    put(STDOUT_FILENO, report);
    return 0;
}

int signalLines() {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) return 97;
    char line[256];
    std::string report;
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0) report += line;
    }
    fclose(status);
    put(STDOUT_FILENO, report);
    return 0;
}

void copyStdin() {
    char buf[65536];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0) put(STDOUT_FILENO, std::string(buf, static_cast<size_t>(n)));
}

[[noreturn]] void sleepUntilKilled() {
    for (;;) pause();
}

void sleepMs(long ms) {
    timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    int value = argc > 2 ? atoi(argv[2]) : 0;
    if (mode == "exit") return value;
    if (mode == "kill") {
        signal(value, SIG_DFL);
        raise(value);
        return 96;
    }
    if (mode == "output") {
        put(STDOUT_FILENO, "to stdout\n");
        put(STDERR_FILENO, "to stderr\n");
        put(STDOUT_FILENO, std::string(10000, 'x') + "\n");
        put(STDERR_FILENO, "no newline at the end");
        return 0;
    }
    if (mode == "fds") return listFds();
    if (mode == "stdin") {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        put(STDOUT_FILENO, n == 0 ? "stdin eof\n" : "stdin data\n");
        return 0;
    }
    if (mode == "signals") return signalLines();
    if (mode == "echo") {
        copyStdin();
        return 0;
    }
    if (mode == "readhang") {
        char buf[65536];
        while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
        }
        sleepUntilKilled();
    }
    if (mode == "hang") sleepUntilKilled();
    if (mode == "shut") {
        char c;
        if (read(STDIN_FILENO, &c, 1) != 1) return 94;
        close(STDIN_FILENO);
        sleepMs(300);
        return value;
    }
    if (mode == "stop") {
        raise(SIGSTOP);
        return 5;
    }
    if (mode == "linger") {
        pid_t pid = fork();
        if (pid == 0) {
            sleepMs(value);
            _exit(0);
        }
        put(STDOUT_FILENO, "lingerer " + std::to_string(pid) + "\n");
        return pid > 0 ? 0 : 93;
    }
    if (mode == "flood") {
        const int fd = argc > 3 ? atoi(argv[3]) : STDOUT_FILENO;
        int go[2];
        if (pipe(go) != 0) return 92;
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            // End of file once the pid line is out: it comes before the flood.
            while (read(go[0], &c, 1) > 0) {
            }
            close(go[0]);
            std::string block;
            for (int i = 0; i < 32768; ++i) block += "y\n";
            // A reader that has gone ends it with SIGPIPE, at its default here.
            for (;;) {
                if (write(fd, block.data(), block.size()) < 0) _exit(91);
            }
        }
        close(go[0]);
        put(STDOUT_FILENO, "flooder " + std::to_string(pid) + "\n");
        close(go[1]);
        sleepMs(value);
        return pid > 0 ? 0 : 93;
    }
    if (mode == "line") {
        put(STDOUT_FILENO, std::string(static_cast<size_t>(value), 'x') + "\nafter\n");
        return 0;
    }
    if (mode == "nul") {
        static const char kOut[] = "before\0after\n\0\n";
        put(STDOUT_FILENO, std::string(kOut, sizeof kOut - 1));
        return 0;
    }
    if (mode == "nulat") {
        put(STDOUT_FILENO, std::string(static_cast<size_t>(value), 'x') + std::string("\0\n", 2));
        return 0;
    }
    if (mode == "streams") {
        static const char kOut[] = "captured\0whole\nno newline";
        put(STDOUT_FILENO, std::string(kOut, sizeof kOut - 1));
        put(STDERR_FILENO, "to stderr\n");
        return 0;
    }
    return 95;
}
