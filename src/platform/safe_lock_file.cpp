#include "platform/safe_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

std::string modeText(mode_t mode) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Only root may have written the directory, so only root can have chosen
// what it holds; and as its flock is the turn, only root may open it.
std::string directoryProblem(const struct stat& st) {
    if (st.st_uid != 0) return "is not owned by root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by group or others";
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return "is readable by group or others (mode " + modeText(st.st_mode) + ")";
    return "";
}

// A read-only descriptor is enough for a record lock on a ticket, which
// holds up every later waiter: no one but root may open the file at all.
std::string fileProblem(const struct stat& st) {
    if (st.st_uid == 0 && (st.st_mode & 077) == 0) return "";
    return "is not root's alone: owner uid " + std::to_string(st.st_uid) + ", group " + std::to_string(st.st_gid) +
           ", mode " + modeText(st.st_mode);
}

// Never one of the standard descriptors, which a tool's launch rewires.
bool aboveStandard(Descriptor* fd) {
    if (fd->get() > 2) return true;
    int moved = fcntl(fd->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    fd->reset(moved);
    return true;
}

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool openTurnFiles(const char* path, TurnFiles* files, std::string* problem, bool* unsafe) {
    *unsafe = true;
    files->dir = -1;
    files->file = -1;
    const std::string whole = path != nullptr ? path : "";
    if (whole.empty() || whole[0] != '/' || whole.back() == '/') {
        *problem = "lock path \"" + whole + "\" is not an absolute path to a file";
        return false;
    }
    const size_t lastSlash = whole.rfind('/');
    const std::string dirPath = lastSlash == 0 ? "/" : whole.substr(0, lastSlash);
    const std::string name = whole.substr(lastSlash + 1);
    if (name == "." || name == "..") {
        *problem = "lock path \"" + whole + "\" holds \".\" or \"..\"";
        return false;
    }
    // O_PATH: the walk searches directories and never reads them, which is
    // all a device's policy lets a domain do in /, /data and /data/misc.
    Descriptor dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        *problem = openFailure("directory /", errno, unsafe);
        return false;
    }
    size_t start = 1;
    while (start <= lastSlash && lastSlash != 0) {
        const size_t end = whole.find('/', start);
        const std::string component = whole.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        if (component == "." || component == "..") {
            *problem = "lock path \"" + whole + "\" holds \".\" or \"..\"";
            return false;
        }
        int next = openat(dir.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            // With O_DIRECTORY a symlink fails as "not a directory".
            struct stat link;
            if (error == ENOTDIR && fstatat(dir.get(), component.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode)) {
                error = ELOOP;
            }
            *problem = openFailure("directory " + whole.substr(0, end), error, unsafe);
            return false;
        }
        dir.reset(next);
    }
    struct stat st;
    if (fstat(dir.get(), &st) != 0) {
        *problem = openFailure("directory " + dirPath, errno, unsafe);
        return false;
    }
    const std::string dirWrong = directoryProblem(st);
    if (!dirWrong.empty()) {
        *problem = "directory " + dirPath + " " + dirWrong;
        return false;
    }
    // Its own directory only is opened for reading, now that it is known to
    // be root's: its flock is the turn.
    const int reading = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (reading < 0) {
        *problem = openFailure("directory " + dirPath, errno, unsafe);
        return false;
    }
    dir.reset(reading);
    Descriptor file(openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (file.get() < 0) {
        *problem = openFailure("lock file " + whole, errno, unsafe);
        return false;
    }
    if (fstat(file.get(), &st) != 0) {
        *problem = openFailure("lock file " + whole, errno, unsafe);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = "lock file " + whole + " is not a regular file";
        return false;
    }
    const std::string fileWrong = fileProblem(st);
    if (!fileWrong.empty()) {
        *problem = "lock file " + whole + " " + fileWrong;
        return false;
    }
    if (!aboveStandard(&dir) || !aboveStandard(&file)) {
        *problem = openFailure("lock file " + whole, errno, unsafe);
        return false;
    }
    files->dir = dir.release();
    files->file = file.release();
    return true;
}

bool turnFilesStillNamed(const char* path, const TurnFiles& files) {
    const std::string whole = path;
    const size_t lastSlash = whole.rfind('/');
    const std::string dirPath = lastSlash == 0 ? "/" : whole.substr(0, lastSlash);
    struct stat heldDir, heldFile, namedDir, namedFile;
    return fstat(files.dir, &heldDir) == 0 && fstat(files.file, &heldFile) == 0 && heldFile.st_nlink > 0 &&
           lstat(dirPath.c_str(), &namedDir) == 0 && lstat(whole.c_str(), &namedFile) == 0 &&
           sameObject(heldDir, namedDir) && sameObject(heldFile, namedFile);
}

void closeTurnFiles(TurnFiles* files) {
    if (files->dir >= 0) close(files->dir);
    if (files->file >= 0) close(files->file);
    files->dir = -1;
    files->file = -1;
}

}  // namespace zuv
