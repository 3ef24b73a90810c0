// Opens the replace turn's directory and lock file where no process without
// root can have put, replaced or opened them: every directory on the way is
// reached without following a symlink, and the lock file's directory must
// be root's and neither writable nor readable by anyone else, the file
// root's and open to no one else.
#ifndef ZUV_PLATFORM_SAFE_LOCK_FILE_H
#define ZUV_PLATFORM_SAFE_LOCK_FILE_H

#include <string>

namespace zuv {

// Close-on-exec descriptors at 3 or above, -1 when not open: the lock
// file's directory (read-only: its flock is the turn) and the file (read
// and write: it holds the tickets).
struct TurnFiles {
    int dir = -1;
    int file = -1;
};

// An absolute path. Opens the file's directory and the file, creating the
// file 0600 when missing; true with both in *files, or false with neither
// open and *problem saying what was unsafe or failed, e.g. "directory
// /data/misc/zuv_data is missing", and *unsafe true when the path itself is
// at fault (false: a system call failed, as for want of descriptors). A
// missing directory is not created: the device's init script makes it, with
// its owner, mode and label.
bool openTurnFiles(const char* path, TurnFiles* files, std::string* problem, bool* unsafe);

// Whether the path still names both descriptors' objects: the directory
// neither renamed nor replaced, the file neither removed nor replaced. Only
// then does every other caller meet the same turn.
bool turnFilesStillNamed(const char* path, const TurnFiles& files);

void closeTurnFiles(TurnFiles* files);

}  // namespace zuv

#endif
