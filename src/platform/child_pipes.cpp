#include "platform/child_pipes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zuv {
namespace {

int moveAboveStandardFds(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// Closes fd if open and marks it so; errno is kept for the caller's report.
void release(int& fd) {
    if (fd >= 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        fd = -1;
    }
}

// The caller's ends carry no other status flag: pipe2 set only O_CLOEXEC,
// which is a descriptor flag, so one F_SETFL suffices.
bool makeNonBlocking(int fd) { return fcntl(fd, F_SETFL, O_NONBLOCK) == 0; }

}  // namespace

bool openPipe(int fds[2]) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) {
        return false;
    }
    fds[0] = moveAboveStandardFds(raw[0]);
    fds[1] = moveAboveStandardFds(raw[1]);
    if (fds[0] >= 0 && fds[1] >= 0) {
        return true;
    }
    release(fds[0]);
    release(fds[1]);
    return false;
}

ChildPipes::~ChildPipes() {
    closeChildEnds();
    release(in_);
    release(out_);
    release(err_);
}

bool ChildPipes::open(bool withInput, bool separateErrors, const char** step) {
    int fds[2];
    *step = "pipe";
    if (!openPipe(fds)) {
        return false;
    }
    out_ = fds[0];
    childOut_ = fds[1];
    childErr_ = childOut_;
    if (separateErrors) {
        if (!openPipe(fds)) {
            return false;
        }
        err_ = fds[0];
        childErr_ = fds[1];
    }
    if (withInput) {
        if (!openPipe(fds)) {
            return false;
        }
        childIn_ = fds[0];
        in_ = fds[1];
    } else {
        *step = "/dev/null";
        // Moving a failed open would report the move's EBADF, not the open's cause.
        int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull < 0) {
            return false;
        }
        childIn_ = moveAboveStandardFds(devNull);
        if (childIn_ < 0) {
            return false;
        }
    }
    *step = "fcntl";
    return in_ < 0 || makeNonBlocking(in_);
}

void ChildPipes::closeChildEnds() {
    if (childErr_ == childOut_) {
        childErr_ = -1;
    }
    release(childIn_);
    release(childOut_);
    release(childErr_);
}

int& ChildPipes::slot(Stream stream) {
    switch (stream) {
        case Stream::Input: return in_;
        case Stream::Output: return out_;
        case Stream::Errors: break;
    }
    return err_;
}

int ChildPipes::fd(Stream stream) const {
    switch (stream) {
        case Stream::Input: return in_;
        case Stream::Output: return out_;
        case Stream::Errors: break;
    }
    return err_;
}

void ChildPipes::close(Stream stream) { release(slot(stream)); }

bool ChildPipes::stopBlocking(Stream stream) { return makeNonBlocking(fd(stream)); }

}  // namespace zuv
