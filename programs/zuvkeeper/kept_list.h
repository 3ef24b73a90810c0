// One kind of list (data or MMS) as the keeper keeps it: the last good list
// from its file, and whether the table is known to hold it.
#ifndef ZUVKEEPER_KEPT_LIST_H
#define ZUVKEEPER_KEPT_LIST_H

#include <sys/types.h>

#include <string>

namespace zuvkeeper {

// Why a list is being made sure of; it words the line that follows a replace.
enum class Occasion { Start, Changed, Period, Hangup, Retry };

struct ListKind {
    const char* name;      // "data", "MMS"
    const char* families;  // those its replace writes: "IPv4 and IPv6", "IPv4"
    int (*check)(const char*);
    int (*replace)(const char*);
};

class KeptList {
public:
    KeptList(const ListKind& kind, std::string path, uid_t writerUid);

    // Reads the file again. A good list that differs from the one kept
    // becomes the one kept, to be made sure of; a refused file is logged
    // once for each new fault and changes nothing.
    void reread();

    // Checks the kept list and replaces it when the check fails (a list new
    // from a changed file is replaced without the check). False when
    // neither could put it in force (a tool failing): the caller retries.
    // Nothing is done before a good list was read.
    bool makeSure(Occasion occasion);

    // Whether a good list is kept that the table is not known to hold.
    bool pending() const { return haveList_ && !inForce_; }
    void markUnsure() { inForce_ = false; }

private:
    ListKind kind_;
    std::string path_;
    uid_t writerUid_;
    bool haveList_ = false;
    bool inForce_ = false;
    bool changedSinceApplied_ = false;
    std::string list_;
    size_t uidCount_ = 0;
    std::string lastFault_;
};

}  // namespace zuvkeeper

#endif
