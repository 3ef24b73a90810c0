#include "tool_lock.h"

#include "process_census.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace zuv_test {
namespace {

constexpr int kReplyMs = 10000;  // a holder answers at once; this only bounds a broken one
constexpr auto kWaiterBound = std::chrono::seconds(10);

// The name as the tools bind it, after sun_path's leading NUL.
const char kSocketName[] = "xtables";
// The kernel keeps a name of each socket type apart: bound for every type,
// it is held whichever type a build binds.
const int kSocketTypes[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET};

int bindSocketName(int type) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = strlen(kSocketName);
    memcpy(address.sun_path + 1, kSocketName, length);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the holder process holds; whole or nothing.
class Held {
public:
    Held(ToolLock lock, const std::string& file) : socket_(lock == ToolLock::AbstractSocket), file_(file) {}
    bool take() {
        if (!socket_) {
            if (fds_[0] < 0) fds_[0] = open(file_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            return fds_[0] >= 0 && flock(fds_[0], LOCK_EX) == 0;
        }
        for (size_t i = 0; i < 3; ++i) {
            fds_[i] = bindSocketName(kSocketTypes[i]);
            if (fds_[i] < 0) {
                release();
                return false;
            }
        }
        return true;
    }
    bool release() {
        if (!socket_) return fds_[0] >= 0 && flock(fds_[0], LOCK_UN) == 0;
        for (int& fd : fds_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        return true;
    }

private:
    bool socket_;
    std::string file_;
    int fds_[3] = {-1, -1, -1};
};

std::vector<std::string> commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> argv;
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    return argv;
}

// A process blocked on a flock of the file, by /proc/locks; 0 when none is.
pid_t flockWaiter(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // As /proc/locks names a file: device major and minor in hex, then inode.
    char file[64];
    snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "N: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF"
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, pid, on;
        fields >> number >> arrow >> kind >> advisory >> mode >> pid >> on;
        if (arrow == "->" && kind == "FLOCK" && on == file) return std::stoi(pid);
    }
    return 0;
}

// A child of this process running one of the backend's tools; 0 when none is.
pid_t toolChild(const Backend& backend) {
    for (pid_t pid : childProcesses()) {
        const std::vector<std::string> argv = commandLineOf(pid);
        if (argv.empty()) continue;
        for (const FamilyTools* family : {&backend.ipv4, &backend.ipv6}) {
            for (const std::string* tool : {&family->tool, &family->save, &family->restore}) {
                if (argv[0] == *tool) return pid;
            }
        }
    }
    return 0;
}

}  // namespace

PrivateToolLock::PrivateToolLock() {
    char pattern[] = "/tmp/zuv-xtables-lock-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp: " << strerror(errno);
        return;
    }
    close(fd);
    path_ = pattern;
    setenv("XTABLES_LOCKFILE", path_.c_str(), 1);
}

PrivateToolLock::~PrivateToolLock() {
    unsetenv("XTABLES_LOCKFILE");
    if (!path_.empty()) unlink(path_.c_str());
}

ToolLockHolder::ToolLockHolder(const Backend& backend, const PrivateToolLock& file, const NetNamespace& ns) {
    int toHolder[2], fromHolder[2];
    if (pipe2(toHolder, O_CLOEXEC) != 0 || pipe2(fromHolder, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(toHolder[1]);
        close(fromHolder[0]);
        // The socket is one per namespace: the holder binds it in the one
        // the tools run in. One thread, so setns moves the whole process.
        const bool inPlace =
            backend.lock != ToolLock::AbstractSocket || (ns.ok() && setns(ns.fd(), CLONE_NEWNET) == 0);
        Held held(backend.lock, file.path());
        char command;
        while (inPlace && read(toHolder[0], &command, 1) == 1) {
            const bool done = command == 'T' ? held.take() : held.release();
            const char reply = done ? 'k' : 'e';
            if (write(fromHolder[1], &reply, 1) != 1) break;
        }
        _exit(0);
    }
    close(toHolder[0]);
    close(fromHolder[1]);
    commands_ = toHolder[1];
    replies_ = fromHolder[0];
    if (pid_ < 0) ADD_FAILURE() << "fork: " << strerror(errno);
}

ToolLockHolder::~ToolLockHolder() {
    if (commands_ >= 0) close(commands_);
    if (replies_ >= 0) close(replies_);
    if (pid_ > 0) {
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ToolLockHolder::ask(char command) {
    if (write(commands_, &command, 1) != 1) return false;
    pollfd pfd{replies_, POLLIN, 0};
    char reply = 0;
    return poll(&pfd, 1, kReplyMs) == 1 && read(replies_, &reply, 1) == 1 && reply == 'k';
}

std::vector<std::string> lockWaiter(const Backend& backend, const PrivateToolLock& file) {
    const auto deadline = std::chrono::steady_clock::now() + kWaiterBound;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t pid =
            backend.lock == ToolLock::AbstractSocket ? toolChild(backend) : flockWaiter(file.path());
        if (pid > 0) return commandLineOf(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

}  // namespace zuv_test
