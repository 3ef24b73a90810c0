// A child for the launcher tests: reports what it was given, or ends as told.
//   exit N     exit with code N
//   kill N     end by signal N
//   output     lines on stdout and stderr, a long line, a last line without newline
//   fds        each open descriptor as "fd N TARGET"
//   stdin      "stdin eof" when stdin is empty, else "stdin data"
//   signals    the SigBlk and SigIgn lines of /proc/self/status
// Plain system calls only, so that it builds for the host or the target alike.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    return 95;
}
