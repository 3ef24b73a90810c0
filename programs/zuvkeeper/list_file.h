// One list file read as the keeper trusts it: reached without a symlink,
// a regular file owned by root or the writer, writable by neither group nor
// others, its directory and the one above it (the lists' and the data
// directory on a device) likewise root's or the writer's and writable by
// no one else, holding a list the library takes and can lay. While the
// file's backup NAME.bak exists, the backup is the list, as the
// framework's AtomicFile reader decides.
#ifndef ZUVKEEPER_LIST_FILE_H
#define ZUVKEEPER_LIST_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zuvkeeper {

// The most a list file may hold. The library sets no length of its own; the
// keeper bounds what it reads, far above the longest list the library has
// been measured with (100,000 uids of ten digits take about 1.1 MB).
// zuvctl write-list refuses the same (tools/zuvctl_write_list.cpp).
constexpr size_t kListFileLimit = 4u << 20;

struct ListRead {
    enum class Outcome {
        Listed,   // list holds the file's list, its one trailing newline taken off
        Missing,  // neither the file nor its backup (or no directory): the empty list
        Refused,  // fault says why; nothing of the file is to be used
    };
    Outcome outcome = Outcome::Refused;
    std::string list;
    std::string fault;
    size_t uidCount = 0;
    bool fromBackup = false;  // Listed from NAME.bak
};

// path must be absolute. writerUid is the one uid besides root that may own
// the file.
ListRead readListFile(const std::string& path, uid_t writerUid);

}  // namespace zuvkeeper

#endif
