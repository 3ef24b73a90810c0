/*
 * Watches the directories of the two list files through one non-blocking inotify descriptor,
 * because a file replaced by rename would take a watch on itself away. drain() empties the queue
 * and says whether a listed name or a watched directory was touched, clearing the watch of a
 * directory that went; rewatch() then adds whatever is unset, so it belongs after drain().
 */
#include "list_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvkeeper {
namespace {

constexpr unsigned kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// "/a/b.list" gives "/a"; "/b.list" and a path without a slash both give "/".
std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

ListWatch::ListWatch(const std::string& first, const std::string& second) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watched_[0].dir = dirOf(first);
    watched_[0].name = nameOf(first);
    watched_[1].dir = dirOf(second);
    watched_[1].name = nameOf(second);
    count_ = 2;
    (void)rewatch();
}

ListWatch::~ListWatch() {
    if (fd_ >= 0) close(fd_);
}

bool ListWatch::rewatch() {
    if (fd_ < 0) return false;
    bool added = false;
    for (int i = 0; i < count_; ++i) {
        if (watched_[i].wd >= 0) continue;
        // The same directory twice gives the same watch back.
        int wd = inotify_add_watch(fd_, watched_[i].dir.c_str(), kEvents);
        if (wd >= 0) {
            watched_[i].wd = wd;
            added = true;
        }
    }
    // A new watch counts as news to the caller, as the file may have changed while its directory
    // was unwatched.
    return added;
}

bool ListWatch::concerns(int wd, const char* name, unsigned mask) const {
    // These are tested before the name because they carry none that could match; after a queue
    // overflow, events for either file may be lost.
    if ((mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) return true;
    for (int i = 0; i < count_; ++i) {
        if (watched_[i].wd == wd && name != nullptr && watched_[i].name == name) return true;
    }
    return false;
}

bool ListWatch::drain() {
    if (fd_ < 0) return false;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const char* name = event->len > 0 ? event->name : nullptr;
            if (concerns(event->wd, name, event->mask)) changed = true;
            // A directory gone (removed, or moved away) takes its watch
            // along; rewatch() adds it again once the path is a directory.
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                // Both slots are searched, as lists in one directory share a descriptor.
                for (int i = 0; i < count_; ++i) {
                    if (watched_[i].wd == event->wd) {
                        // A watch follows a moved directory to its new place, so it is removed by
                        // hand; a deleted one loses its watch by itself.
                        if ((event->mask & IN_MOVE_SELF) != 0) (void)inotify_rm_watch(fd_, event->wd);
                        watched_[i].wd = -1;
                    }
                }
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}

}  // namespace zuvkeeper
