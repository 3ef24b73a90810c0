// Preloaded into zuvctl write-list by the keeper's tests: kills the writer
// with SIGKILL at the step ZUV_KILL_AT names, so that a test sees what a
// writer killed there leaves behind.
//   temporary  right after the temporary file is made
//   write      halfway through writing it
//   fsync      before it is synced
//   rename     before it is renamed over the list
//   dirsync    after the rename, before the directory is synced
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool at(const char* step) {
    const char* wanted = getenv("ZUV_KILL_AT");
    return wanted != nullptr && strcmp(wanted, step) == 0;
}

[[noreturn]] void die() {
    raise(SIGKILL);
    _exit(99);
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int fsyncs = 0;

}  // namespace

extern "C" {

int mkostemp(char* pattern, int flags) {
    int fd = real<int (*)(char*, int)>("mkostemp")(pattern, flags);
    if (fd >= 0 && at("temporary")) die();
    return fd;
}

ssize_t write(int fd, const void* data, size_t size) {
    auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd > 2 && at("write") && size > 1) {
        (void)next(fd, data, size / 2);
        die();
    }
    return next(fd, data, size);
}

int fsync(int fd) {
    ++fsyncs;
    if ((fsyncs == 1 && at("fsync")) || (fsyncs == 2 && at("dirsync"))) die();
    return real<int (*)(int)>("fsync")(fd);
}

int rename(const char* from, const char* to) {
    if (at("rename")) die();
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}
}
