#include "list_file.h"

#include "replace/list_bound.h"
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

// Root's or the writer's, and writable by no one else: what the keeper
// asks of the file and of the directories that could take it away.
std::string trustFault(const struct stat& st, uid_t writerUid) {
    if (st.st_uid != 0 && st.st_uid != writerUid) {
        return "owned by uid " + std::to_string(st.st_uid) + ", not by root or the writer uid " +
               std::to_string(writerUid);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others (mode " + modeText(st.st_mode) + ")";
    }
    return std::string();
}

// The directories that decide what the file holds: its own, whose owner may
// remove or replace it, and the one above, whose owner may move the whole
// directory away. On a device: lists/ and the data directory.
constexpr size_t kTrustedDirectories = 2;

std::string directoryFault(int dir, const std::string& shown, uid_t writerUid) {
    struct stat st {};
    if (fstat(dir, &st) != 0) return "cannot stat " + shown + ": " + strerror(errno);
    std::string fault = trustFault(st, writerUid);
    return fault.empty() ? fault : "its directory " + shown + " is " + fault;
}

// One file of the directory read as a list. The list file speaks of itself
// as "it", its backup by its name. *absent: there is no such file; *stable:
// it held, once read to its end, as many bytes as were read (a writer still
// at it grows the file).
struct FileWords {
    std::string shown;    // "the file"
    std::string subject;  // "it"
    std::string listIs;   // "" or "its backup NAME.bak is ", before "not a list"
};

ListRead readOne(int dir, const std::string& name, const FileWords& words, uid_t writerUid, bool* absent,
                 bool* stable) {
    *absent = false;
    *stable = true;
    // Non-blocking, so that a fifo put in the file's place cannot hold the
    // keeper at the open.
    Descriptor file(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        int error = errno;
        if (error == ENOENT) {
            *absent = true;
            return missing();
        }
        return refused(openFault(dir, name, words.shown, error));
    }
    struct stat fileStat {};
    if (fstat(file.get(), &fileStat) != 0) return refused("cannot stat " + words.subject + ": " + strerror(errno));
    if (!S_ISREG(fileStat.st_mode)) return refused(words.subject + " is " + kindOf(fileStat.st_mode));
    std::string fault = trustFault(fileStat, writerUid);
    if (!fault.empty()) return refused(words.subject + " is " + fault);

    // Read to the end whatever the size said when it was looked at; one
    // byte past the bound tells a file that is too long.
    std::string text;
    char chunk[16384];
    for (;;) {
        ssize_t n = read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused("cannot read " + words.subject + ": " + strerror(errno));
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > kListFileLimit) {
            return refused(words.subject + " is longer than " + std::to_string(kListFileLimit) + " bytes");
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    struct stat after {};
    *stable = fstat(file.get(), &after) == 0 && after.st_size == static_cast<off_t>(text.size());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        return refused(words.listIs + "not a list: a NUL byte at offset " + std::to_string(nul));
    }
    zuv::UidCheck check = zuv::checkUidList(text.c_str());
    if (!check.ok) return refused(words.listIs + "not a list: refused uid \"" + check.badField + "\"");
    // The library's own bound, counted as it counts it: a list it would
    // refuse to lay is no list to keep in place of the last good one.
    size_t ranges = zuv::mergeRanges(check.uids).size();
    if (ranges > zuv::MAX_LIST_RANGES) {
        return refused(words.listIs + "not a list the library can lay: " + std::to_string(ranges) +
                       " ranges, at most " + std::to_string(zuv::MAX_LIST_RANGES));
    }

    ListRead read;
    read.outcome = ListRead::Outcome::Listed;
    read.list = std::move(text);
    read.uidCount = check.uids.size();
    return read;
}

bool exists(int dir, const std::string& name) {
    struct stat st {};
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// How often the file is read again when a writer changed it under the read.
constexpr int kReadAttempts = 3;

}  // namespace

ListRead readListFile(const std::string& path, uid_t writerUid) {
    if (path.empty() || path[0] != '/') return refused(path + " is not an absolute path");
    std::vector<std::string> parts = componentsOf(path);
    if (parts.empty()) return refused(path + " names no file");
    const std::string name = parts.back();
    parts.pop_back();

    // Each directory is opened from the one before without following a
    // symlink, so that no component can lead elsewhere. O_PATH: the walk
    // needs to search the directories, not to read them. The last two are
    // held to the file's own trust as they are reached, so that a missing
    // directory means a missing list only where no one else could have
    // taken it away.
    const size_t directories = parts.size() + 1;  // "/" and each part
    const size_t firstTrusted = directories > kTrustedDirectories ? directories - kTrustedDirectories : 0;
    Descriptor dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return refused(std::string("cannot open /: ") + strerror(errno));
    if (firstTrusted == 0) {
        std::string fault = directoryFault(dir.get(), "/", writerUid);
        if (!fault.empty()) return refused(fault);
    }
    std::string reached;
    for (size_t i = 0; i < parts.size(); ++i) {
        reached += "/" + parts[i];
        int next = openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            if (error == ENOENT) return missing();
            return refused(openFault(dir.get(), parts[i], reached, error));
        }
        dir.reset(next);
        if (i + 1 >= firstTrusted) {
            std::string fault = directoryFault(dir.get(), reached, writerUid);
            if (!fault.empty()) return refused(fault);
        }
    }

    // The framework's AtomicFile renames the file to NAME.bak, writes NAME
    // in place and removes the backup once NAME is synced and closed; its
    // reader takes the backup whenever there is one, and so does the
    // keeper. The backup is looked for again after NAME is read: a writer
    // that began between the two made one, and NAME may then be half
    // written.
    const std::string backup = name + ".bak";
    const FileWords own{"the file", "it", ""};
    const FileWords backupWords{"its backup " + backup, "its backup " + backup, "its backup " + backup + " is "};
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        bool absent = false;
        bool stable = true;
        ListRead read = readOne(dir.get(), backup, backupWords, writerUid, &absent, &stable);
        if (!absent) {
            if (!stable) continue;
            read.fromBackup = read.outcome == ListRead::Outcome::Listed;
            return read;
        }
        read = readOne(dir.get(), name, own, writerUid, &absent, &stable);
        if (exists(dir.get(), backup) || !stable) continue;
        return absent ? missing() : read;
    }
    return refused("it changed each time it was read (" + std::to_string(kReadAttempts) + " times)");
}

}  // namespace zuvkeeper
