// Tells when a list file may have changed: inotify on the directories that
// hold the files, since the writer renames a new file over the old one and
// a watch on the file itself would stay with the old one.
#ifndef ZUVKEEPER_LIST_WATCH_H
#define ZUVKEEPER_LIST_WATCH_H

#include <string>

namespace zuvkeeper {

class ListWatch {
public:
    // Watches the directories of both absolute paths (once when they are
    // the same).
    ListWatch(const std::string& first, const std::string& second);
    ~ListWatch();
    ListWatch(const ListWatch&) = delete;
    ListWatch& operator=(const ListWatch&) = delete;

    // The descriptor to poll; -1 when inotify could not be had, and then
    // only the period brings a change in.
    int fd() const { return fd_; }

    // Adds a watch that is missing (a directory made, or made again, since).
    // True when it added one: a file may then have come with it unseen.
    bool rewatch();

    // Takes every pending event. True when one may concern a list file: its
    // name, the directory itself, or an overflow.
    bool drain();

private:
    struct Watched {
        std::string dir;
        std::string name;
        int wd = -1;
    };
    bool concerns(int wd, const char* name, unsigned mask) const;

    int fd_ = -1;
    Watched watched_[2];
    int count_ = 0;
};

}  // namespace zuvkeeper

#endif
