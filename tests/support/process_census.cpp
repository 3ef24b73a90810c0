/*
 * Answers questions about processes and descriptors afresh on each call. childProcesses and
 * processState both rest on readStat, which takes the state and the parent from one stat line,
 * while openDescriptors walks the links in /proc/self/fd. hasNoChildToWaitFor asks the kernel
 * through waitpid instead.
 */
#include "process_census.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zuv_test {
namespace {

// The state and parent pid from /proc/PID/stat; false when the process is
// gone (it may vanish while it is read). The command name may hold spaces
// and parentheses, so the fields are read after its last ')'.
bool readStat(const std::string& pid, char* state, pid_t* ppid) {
    std::string path = "/proc/" + pid + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    // One byte is kept back for the NUL that sscanf needs.
    ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got <= 0) return false;
    buf[got] = '\0';
    // For "42 (a) b) S 7" the last ')' leaves " S 7", so state is 'S' and parent 7. From here on
    // the variable hides the function close, so the descriptor has to be closed above.
    const char* close = strrchr(buf, ')');
    int parent;
    if (close == nullptr || sscanf(close + 1, " %c %d", state, &parent) != 2) return false;
    *ppid = parent;
    return true;
}

pid_t parentOf(const char* pid) {
    char state;
    pid_t ppid;
    // No process has pid -1, so one that vanished during the walk matches no parent.
    return readStat(pid, &state, &ppid) ? ppid : -1;
}

// Keeps pid and descriptor entries and turns away ".", ".." and names such as "self".
bool isNumber(const char* name) {
    if (*name == '\0') return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

}  // namespace

std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        if (isNumber(entry->d_name) && parentOf(entry->d_name) == self) {
            children.push_back(static_cast<pid_t>(atoi(entry->d_name)));
        }
    }
    closedir(proc);
    return children;
}

char processState(pid_t pid) {
    char state;
    pid_t ppid;
    return readStat(std::to_string(pid), &state, &ppid) ? state : '?';
}

bool hasNoChildToWaitFor() {
    int status;
    // A running child makes waitpid return 0, and a zombie makes it return a pid; both give false.
    // The zombie is reaped by this very call, so a second call may answer otherwise.
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

std::vector<std::string> openDescriptors() {
    std::vector<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    // The walk opens a descriptor of its own, which would otherwise show up in the list.
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (!isNumber(entry->d_name) || atoi(entry->d_name) == own) continue;
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        // readlink writes no NUL. When it fails, the entry stays in the list with an empty target.
        target[length < 0 ? 0 : length] = '\0';
        fds.push_back(std::string(entry->d_name) + " -> " + target);
    }
    closedir(dir);
    return fds;
}

}  // namespace zuv_test
