// Opens the replace turn's lock file where no process without root can have
// put, replaced or opened it: every directory on the way is opened without
// following a symlink, and the file's own directory and the file must be
// root's and writable by no one else.
#ifndef ZUV_PLATFORM_SAFE_LOCK_FILE_H
#define ZUV_PLATFORM_SAFE_LOCK_FILE_H

#include <string>

namespace zuv {

// An absolute path. Returns a close-on-exec descriptor of the file, opened
// for reading and writing and created 0600 if missing, at 3 or above; or -1
// with *problem saying what was unsafe or failed, e.g. "directory
// /data/misc/zuv_data is missing", and *unsafe true when the path itself is
// at fault (false: a system call failed, as for want of descriptors). A
// missing directory is not created: the device's init script makes it, with
// its owner, mode and label.
int openSafeLockFile(const char* path, std::string* problem, bool* unsafe);

}  // namespace zuv

#endif
