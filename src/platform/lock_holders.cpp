#include "platform/lock_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zuv {
namespace {

// Owns one stdio stream.
struct File {
    explicit File(const char* path) : f(std::fopen(path, "re")) {}
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* f;
};

bool uidOf(pid_t pid, uid_t* uid) {
    File status(("/proc/" + std::to_string(pid) + "/status").c_str());
    if (status.f == nullptr) return false;
    char line[256];
    while (std::fgets(line, sizeof line, status.f) != nullptr) {
        unsigned long real = 0;
        if (std::sscanf(line, "Uid: %lu", &real) == 1) {
            *uid = static_cast<uid_t>(real);
            return true;
        }
    }
    return false;
}

// The inode of the socket bound under @name, or 0.
unsigned long socketInode(const char* name) {
    File unix(("/proc/net/unix"));
    if (unix.f == nullptr) return 0;
    const std::string wanted = std::string("@") + name;
    char line[512];
    while (std::fgets(line, sizeof line, unix.f) != nullptr) {
        // Num RefCount Protocol Flags Type St Inode Path
        char path[256] = "";
        unsigned long inode = 0;
        if (std::sscanf(line, "%*s %*s %*s %*s %*s %*s %lu %255s", &inode, path) == 2 && wanted == path) {
            return inode;
        }
    }
    return 0;
}

bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

bool holdsSocket(const std::string& pid, const std::string& target) {
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(fds)) {
        char link[64];
        ssize_t length = readlink((fdDir + "/" + entry->d_name).c_str(), link, sizeof link - 1);
        if (length > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(length)) == 0) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

}  // namespace

std::string describeProcess(pid_t pid) {
    std::string text = "pid " + std::to_string(pid);
    uid_t uid = 0;
    if (uidOf(pid, &uid)) text += ", uid " + std::to_string(uid);
    return text;
}

pid_t flockHolder(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    File locks("/proc/locks");
    if (locks.f == nullptr) return 0;
    char line[512];
    while (std::fgets(line, sizeof line, locks.f) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 812 fd:01:1234 0 EOF"; a waiter's line has "->".
        char kind[16] = "";
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::strstr(line, "->") != nullptr) continue;
        if (std::sscanf(line, "%*s %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && major == major(st.st_dev) &&
            minor == minor(st.st_dev)) {
            return static_cast<pid_t>(pid);
        }
    }
    return 0;
}

pid_t abstractSocketHolder(const char* name) {
    const unsigned long inode = socketInode(name);
    if (inode == 0) return 0;
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t holder = 0;
    while (dirent* entry = readdir(proc)) {
        if (isNumber(entry->d_name) && holdsSocket(entry->d_name, target)) {
            holder = static_cast<pid_t>(std::atol(entry->d_name));
            break;
        }
    }
    closedir(proc);
    return holder;
}

}  // namespace zuv
