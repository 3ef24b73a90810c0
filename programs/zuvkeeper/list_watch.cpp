#include "list_watch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zuvkeeper {
namespace {

constexpr unsigned kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A list file counts once its writer is done with it: closed after writing,
// renamed in (or out), removed. Its creation and its writes do not: the
// framework's AtomicFile writes the new file in place while the backup is
// the list, and any writer's half-written file is no list.
constexpr unsigned kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;
// The lists' directory, as an entry of the directory above it: made, moved
// in or out, removed, or changed in its owner or mode.
constexpr unsigned kDirectoryEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;
// The watched directory itself: its owner or mode changed, or the watch
// gone with it (removed, moved away, its file system unmounted).
constexpr unsigned kSelfEvents = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// "/a/b.list" gives "/a"; "/b.list" and a path without a slash both give "/".
std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool sameDirectory(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

ListWatch::ListWatch(const std::string& first, const std::string& second) {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    for (const std::string* path : {&first, &second}) {
        const std::string dir = dirOf(*path);
        watch(dir, nameOf(*path), false);
        watch(dir, nameOf(*path) + ".bak", false);
        if (dir != "/") watch(dirOf(dir), nameOf(dir), true);
    }
    // One descriptor for the caller to poll. Without epoll, or without the
    // mount table, the watch on the directories alone.
    fd_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    if (fd_ < 0 || epoll_ctl(fd_, EPOLL_CTL_ADD, inotify_, &event) != 0) {
        if (fd_ >= 0) close(fd_);
        fd_ = inotify_;
    } else {
        mounts_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        event.events = EPOLLPRI;
        if (mounts_ >= 0 && epoll_ctl(fd_, EPOLL_CTL_ADD, mounts_, &event) != 0) {
            close(mounts_);
            mounts_ = -1;
        }
    }
    (void)rewatch();
}

ListWatch::~ListWatch() {
    if (mounts_ >= 0) close(mounts_);
    if (fd_ >= 0 && fd_ != inotify_) close(fd_);
    if (inotify_ >= 0) close(inotify_);
}

void ListWatch::watch(const std::string& dir, const std::string& entry, bool isDirectory) {
    auto found = std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.dir == dir; });
    if (found == watched_.end()) {
        watched_.push_back(Watched());
        found = watched_.end() - 1;
        found->dir = dir;
    }
    std::vector<std::string>& entries = isDirectory ? found->directories : found->files;
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
}

bool ListWatch::add(Watched* watched) {
    struct stat before {};
    if (stat(watched->dir.c_str(), &before) != 0 || !S_ISDIR(before.st_mode)) return false;
    int wd = inotify_add_watch(inotify_, watched->dir.c_str(), kEvents);
    if (wd < 0) return false;
    // The path looked up again: replaced in between, the watch may be on
    // the one that went; the next call tries again.
    if (!sameDirectory(watched->dir, before.st_dev, before.st_ino)) {
        (void)inotify_rm_watch(inotify_, wd);
        return false;
    }
    watched->wd = wd;
    watched->dev = before.st_dev;
    watched->ino = before.st_ino;
    return true;
}

bool ListWatch::rewatch() {
    if (inotify_ < 0) return false;
    bool changed = false;
    for (Watched& watched : watched_) {
        if (watched.wd >= 0) {
            // A file system mounted over the path, or taken from under it,
            // sends no event to a watch that stays: the path tells.
            if (sameDirectory(watched.dir, watched.dev, watched.ino)) continue;
            (void)inotify_rm_watch(inotify_, watched.wd);
            watched.wd = -1;
            changed = true;
        }
        if (add(&watched)) changed = true;
    }
    return changed;
}

bool ListWatch::concerns(const Watched& watched, const char* name, unsigned mask) const {
    if (name == nullptr) return (mask & kSelfEvents) != 0;
    for (const std::string& file : watched.files) {
        if (file == name && (mask & kFileEvents) != 0) return true;
    }
    for (const std::string& directory : watched.directories) {
        if (directory == name && (mask & kDirectoryEvents) != 0) return true;
    }
    return false;
}

bool ListWatch::drain() {
    // The mount table's change is taken by the poll that woke the caller;
    // rewatch() then looks at the paths.
    if (inotify_ < 0) return false;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = read(inotify_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const char* name = event->len > 0 ? event->name : nullptr;
            if ((event->mask & IN_Q_OVERFLOW) != 0) changed = true;
            for (Watched& watched : watched_) {
                if (watched.wd != event->wd) continue;
                if (concerns(watched, name, event->mask)) changed = true;
                // A directory gone (removed, moved away, unmounted) takes
                // its watch along; rewatch() adds it again once the path is
                // a directory.
                if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
                    if ((event->mask & IN_MOVE_SELF) != 0) (void)inotify_rm_watch(inotify_, event->wd);
                    watched.wd = -1;
                }
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}

}  // namespace zuvkeeper
