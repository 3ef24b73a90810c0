#include "list_file.h"

#include "replace/uid_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zuvkeeper {
namespace {

// Closes a descriptor on every path out of the reader.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

ListRead refused(const std::string& fault) {
    ListRead read;
    read.outcome = ListRead::Outcome::Refused;
    read.fault = fault;
    return read;
}

ListRead missing() {
    ListRead read;
    read.outcome = ListRead::Outcome::Missing;
    return read;
}

std::string modeText(mode_t mode) {
    char text[8];
    (void)snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a fifo";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Why openat of name in dir failed, in the reader's words, for a name that
// must not be a symlink.
std::string openFault(int dir, const std::string& name, const std::string& shown, int error) {
    struct stat link {};
    if (fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
        return shown + " is a symlink";
    }
    return "cannot open " + shown + ": " + strerror(error);
}

}  // namespace

ListRead readListFile(const std::string& path, uid_t writerUid) {
    if (path.empty() || path[0] != '/') return refused(path + " is not an absolute path");
    std::vector<std::string> parts = componentsOf(path);
    if (parts.empty()) return refused(path + " names no file");
    const std::string name = parts.back();
    parts.pop_back();

    // Each directory is opened from the one before without following a
    // symlink, so that no component can lead elsewhere. O_PATH: the walk
    // needs to search the directories, not to read them.
    Descriptor dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return refused(std::string("cannot open /: ") + strerror(errno));
    std::string reached;
    for (const std::string& part : parts) {
        reached += "/" + part;
        int next = openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            if (error == ENOENT) return missing();
            return refused(openFault(dir.get(), part, reached, error));
        }
        dir.reset(next);
    }
    struct stat dirStat {};
    if (fstat(dir.get(), &dirStat) != 0) return refused("cannot stat " + reached + ": " + strerror(errno));
    if ((dirStat.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return refused("its directory " + (reached.empty() ? std::string("/") : reached) +
                       " is writable by group or others (mode " + modeText(dirStat.st_mode) + ")");
    }

    // Non-blocking, so that a fifo put in the file's place cannot hold the
    // keeper at the open.
    Descriptor file(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        int error = errno;
        if (error == ENOENT) return missing();
        return refused(openFault(dir.get(), name, "the file", error));
    }
    struct stat fileStat {};
    if (fstat(file.get(), &fileStat) != 0) return refused(std::string("cannot stat it: ") + strerror(errno));
    if (!S_ISREG(fileStat.st_mode)) return refused(std::string("it is ") + kindOf(fileStat.st_mode));
    if (fileStat.st_uid != 0 && fileStat.st_uid != writerUid) {
        return refused("it is owned by uid " + std::to_string(fileStat.st_uid) + ", not by root or the writer uid " +
                       std::to_string(writerUid));
    }
    if ((fileStat.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return refused("it is writable by group or others (mode " + modeText(fileStat.st_mode) + ")");
    }

    // Read to the end whatever the size said when it was looked at; one
    // byte past the bound tells a file that is too long.
    std::string text;
    char chunk[16384];
    for (;;) {
        ssize_t n = read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused(std::string("cannot read it: ") + strerror(errno));
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > kListFileLimit) {
            return refused("it is longer than " + std::to_string(kListFileLimit) + " bytes");
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t nul = text.find('\0');
    if (nul != std::string::npos) return refused("not a list: a NUL byte at offset " + std::to_string(nul));
    zuv::UidCheck check = zuv::checkUidList(text.c_str());
    if (!check.ok) return refused("not a list: refused uid \"" + check.badField + "\"");

    ListRead read;
    read.outcome = ListRead::Outcome::Listed;
    read.list = std::move(text);
    read.uidCount = check.uids.size();
    return read;
}

}  // namespace zuvkeeper
