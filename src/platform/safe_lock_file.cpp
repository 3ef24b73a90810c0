/*
 * Opens a lock file by walking its absolute path from /, each directory opened relative to the
 * descriptor of the one before, so that a directory already passed is not looked up by name again.
 * The last directory is checked before the file is opened or created in it, and the file is then
 * checked through its own descriptor. *unsafe starts out true, so a refusal only has to set
 * *problem; openFailure turns it false for errors that do not lie in the path.
 */
#include "platform/safe_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuv {
namespace {

// Owns one descriptor of the walk.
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
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string openFailure(const std::string& what, int error, bool* unsafe) {
    *unsafe = true;
    // The four named errors lie in the path itself; any other, such as EMFILE, is a failed call
    // and clears *unsafe.
    switch (error) {
        case ENOENT: return what + " is missing";
        case ELOOP: return what + " is a symlink";
        case ENOTDIR: return what + " is not a directory";
        case EISDIR: return what + " is not a regular file";
        default: *unsafe = false; return what + ": " + std::strerror(error);
    }
}

// Only root may have written it, so only root can have chosen what it holds.
const char* ownershipProblem(const struct stat& st) {
    if (st.st_uid != 0) return "is not owned by root";
    // Mode 0755 passes; 0775 fails, and so does 01777, since the sticky bit is not taken into
    // account.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by group or others";
    return nullptr;
}

}  // namespace

int openSafeLockFile(const char* path, std::string* problem, bool* unsafe) {
    *unsafe = true;
    const std::string whole = path != nullptr ? path : "";
    if (whole.empty() || whole[0] != '/' || whole.back() == '/') {
        *problem = "lock path \"" + whole + "\" is not an absolute path to a file";
        return -1;
    }
    const size_t lastSlash = whole.rfind('/');
    // For "/lock" the slash is at 0: the directory is "/" itself and the walk below is skipped.
    const std::string dirPath = lastSlash == 0 ? "/" : whole.substr(0, lastSlash);
    const std::string name = whole.substr(lastSlash + 1);
    Descriptor dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        *problem = openFailure("directory /", errno, unsafe);
        return -1;
    }
    size_t start = 1;
    while (start <= lastSlash && lastSlash != 0) {
        // For "/a/b/f" lastSlash is 4: the rounds yield "a" and "b", then start is 5 and the walk
        // ends.
        size_t end = whole.find('/', start);
        const std::string component = whole.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        // O_NOFOLLOW does not stop "..", so it is refused by name.
        if (component == "." || component == "..") {
            *problem = "lock path \"" + whole + "\" holds \".\" or \"..\"";
            return -1;
        }
        int next = openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            // With O_DIRECTORY a symlink fails as "not a directory".
            struct stat link;
            if (error == ENOTDIR && fstatat(dir.get(), component.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode)) {
                error = ELOOP;
            }
            *problem = openFailure("directory " + whole.substr(0, end), error, unsafe);
            return -1;
        }
        dir.reset(next);
    }
    struct stat st;
    if (fstat(dir.get(), &st) != 0) {
        *problem = openFailure("directory " + dirPath, errno, unsafe);
        return -1;
    }
    if (const char* wrong = ownershipProblem(st)) {
        *problem = "directory " + dirPath + " " + wrong;
        return -1;
    }
    if (name == "." || name == "..") {
        *problem = "lock path \"" + whole + "\" holds \".\" or \"..\"";
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting on a special file, which is refused only by the type
    // check further down; 0600 counts only when the file is created here.
    Descriptor file(openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (file.get() < 0) {
        *problem = openFailure("lock file " + whole, errno, unsafe);
        return -1;
    }
    if (fstat(file.get(), &st) != 0) {
        *problem = openFailure("lock file " + whole, errno, unsafe);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = "lock file " + whole + " is not a regular file";
        return -1;
    }
    if (const char* wrong = ownershipProblem(st)) {
        *problem = "lock file " + whole + " " + wrong;
        return -1;
    }
    // Never one of the standard descriptors, which a tool's launch rewires.
    if (file.get() <= 2) {
        // The copy gets the lowest free number from 3 up and shares the open file description, so
        // the low one can be closed.
        int moved = fcntl(file.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            *problem = openFailure("lock file " + whole, errno, unsafe);
            return -1;
        }
        file.reset(moved);
    }
    return file.release();
}

}  // namespace zuv
