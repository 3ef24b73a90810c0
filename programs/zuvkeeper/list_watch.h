// Tells when a list file may have changed: inotify on the directories that
// hold the files, since a writer renames a new file over the old one (or,
// as the framework's AtomicFile, renames the old one to a backup) and a
// watch on the file itself would stay with the old one; inotify on the
// directory above each, for the lists' directory removed or made again;
// and the mount table, for a file system mounted over or taken from under
// them (an encrypted phone's temporary /data giving way to the real one).
#ifndef ZUVKEEPER_LIST_WATCH_H
#define ZUVKEEPER_LIST_WATCH_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuvkeeper {

class ListWatch {
public:
    // Watches the directories of both absolute paths and the directories
    // above them (each once).
    ListWatch(const std::string& first, const std::string& second);
    ~ListWatch();
    ListWatch(const ListWatch&) = delete;
    ListWatch& operator=(const ListWatch&) = delete;

    // The descriptor to poll (readable when an event or a mount change
    // waits); -1 when inotify could not be had, and then only the period
    // brings a change in.
    int fd() const { return fd_; }

    // Adds a watch that is missing (a directory made, or made again, since)
    // and moves one whose path now leads to another directory (replaced, or
    // a file system mounted over it or taken away). True when it did: a
    // file may then have come with it unseen.
    bool rewatch();

    // Takes every pending event. True when one may concern a list file: a
    // file closed by its writer, renamed in or out, removed or changed in
    // its owner or mode (a file's creation or its writes are not: a file
    // still being written is no list yet); its backup likewise; the
    // directory itself, or an overflow.
    bool drain();

private:
    struct Watched {
        std::string dir;
        // Entries of dir that concern a list: files, or the lists' directory.
        std::vector<std::string> files;
        std::vector<std::string> directories;
        int wd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    void watch(const std::string& dir, const std::string& entry, bool isDirectory);
    bool add(Watched* watched);
    bool concerns(const Watched& watched, const char* name, unsigned mask) const;

    int fd_ = -1;       // epoll over the two below
    int inotify_ = -1;
    int mounts_ = -1;   // /proc/self/mountinfo, which polls as changed on a mount or an unmount
    std::vector<Watched> watched_;
};

}  // namespace zuvkeeper

#endif
