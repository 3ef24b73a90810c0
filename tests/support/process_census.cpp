#include "process_census.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zuv_test {
namespace {

// The parent pid from /proc/PID/stat; the command name may hold spaces and
// parentheses, so the fields are read after its last ')'.
pid_t parentOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    char state;
    pid_t ppid = -1;
    fields >> state >> ppid;
    return ppid;
}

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

bool hasNoChildToWaitFor() {
    int status;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

std::vector<std::string> openDescriptors() {
    std::vector<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (!isNumber(entry->d_name) || atoi(entry->d_name) == own) continue;
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        target[length < 0 ? 0 : length] = '\0';
        fds.push_back(std::string(entry->d_name) + " -> " + target);
    }
    closedir(dir);
    return fds;
}

}  // namespace zuv_test
