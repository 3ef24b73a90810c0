#include "platform/lock_holders.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace zuv {
namespace {

// Owns one stdio stream.
struct File {
    // The e in the mode sets close-on-exec, so a program started by another thread meanwhile does
    // not inherit the stream.
    explicit File(const char* path) : f(std::fopen(path, "re")) {}
    ~File() {
        if (f != nullptr) (void)std::fclose(f);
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
        if (std::strncmp(line, "Uid:", 4) == 0) {
            char* end = nullptr;
            // The line lists the real, effective, saved and filesystem ids in that order; parsing
            // stops after the first, so the real uid is what gets reported.
            const unsigned long real = std::strtoul(line + 4, &end, 10);
            if (end == line + 4) return false;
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
        std::istringstream fields(line);
        std::string field[8];
        for (std::string& one : field) fields >> one;
        if (field[7] == wanted) return std::strtoul(field[6].c_str(), nullptr, 10);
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
    // A process that has ended, or whose descriptors the caller may not list, counts as not
    // holding the socket.
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(fds)) {
        char link[64];
        ssize_t length = readlink((fdDir + "/" + entry->d_name).c_str(), link, sizeof link - 1);
        // readlink adds no NUL, so the length bounds the comparison. It covers both strings whole:
        // a link to socket:[123] does not match the target socket:[12].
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

namespace {

pid_t flockHolderOnce(const struct stat& st) {
    File locks("/proc/locks");
    if (locks.f == nullptr) return 0;
    char line[512];
    while (std::fgets(line, sizeof line, locks.f) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 812 fd:01:1234 0 EOF"; a waiter's line has "->".
        if (std::strstr(line, "->") != nullptr) continue;
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, device;
        fields >> id >> kind >> mode >> access >> pid >> device;
        if (kind != "FLOCK") continue;
        char* end = nullptr;
        // Major and minor are hexadecimal, the inode decimal: fd:01:1234 gives 253, 1 and 1234.
        // All three must match, since inode numbers repeat across filesystems. A missing field
        // leaves end at a NUL, not a colon, and the line is skipped.
        const unsigned long deviceMajor = std::strtoul(device.c_str(), &end, 16);
        if (*end != ':') continue;
        const unsigned long deviceMinor = std::strtoul(end + 1, &end, 16);
        if (*end != ':') continue;
        const unsigned long inode = std::strtoul(end + 1, &end, 10);
        if (inode == st.st_ino && deviceMajor == major(st.st_dev) && deviceMinor == minor(st.st_dev)) {
            return static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
        }
    }
    return 0;
}

// /proc/locks is read a page at a time from a list that other processes'
// locks change meanwhile, so one read can pass over the line it looks for.
pid_t flockHolderOf(const struct stat& st) {
    for (int read = 0; read < 3; ++read) {
        const pid_t holder = flockHolderOnce(st);
        // A listed pid of zero or below is treated like a missing line, so the read is tried
        // again.
        if (holder > 0) return holder;
    }
    return 0;
}

}  // namespace

pid_t flockHolder(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? flockHolderOf(st) : 0;
}

pid_t toolLockFileHolder() {
    const char* path = getenv("XTABLES_LOCKFILE");
    if (path == nullptr || path[0] == '\0') {
        path = access("/system/etc/xtables.lock", F_OK) == 0 ? "/system/etc/xtables.lock" : "/run/xtables.lock";
    }
    struct stat st;
    return lstat(path, &st) == 0 ? flockHolderOf(st) : 0;
}

bool confinedBySelinux(const std::string& currentContext) {
    // user:role:type, and a level where the policy is MLS.
    size_t colons = 0;
    for (char c : currentContext) {
        if (c == ':') ++colons;
        if (c == ' ') return false;
    }
    return colons >= 2;
}

namespace {

bool selfConfinedBySelinux() {
    File current("/proc/self/attr/current");
    if (current.f == nullptr) return false;
    char context[256] = {};
    if (std::fgets(context, sizeof context, current.f) == nullptr) return false;
    std::string text(context);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return confinedBySelinux(text);
}

}  // namespace

bool abstractSocketBound(const char* name) { return socketInode(name) != 0; }

pid_t abstractSocketHolder(const char* name, bool* hidden) {
    *hidden = false;
    const unsigned long inode = socketInode(name);
    if (inode == 0) return 0;
    if (selfConfinedBySelinux()) {
        *hidden = true;
        return 0;
    }
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t holder = 0;
    while (dirent* entry = readdir(proc)) {
        if (isNumber(entry->d_name) && holdsSocket(entry->d_name, target)) {
            holder = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            break;
        }
    }
    closedir(proc);
    return holder;
}

}  // namespace zuv
