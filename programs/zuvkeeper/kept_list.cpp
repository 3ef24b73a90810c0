#include "kept_list.h"

#include "keeper_log.h"
#include "list_file.h"

namespace zuvkeeper {

KeptList::KeptList(const ListKind& kind, std::string path, uid_t writerUid)
    : kind_(kind), path_(std::move(path)), writerUid_(writerUid) {}

void KeptList::reread() {
    ListRead read = readListFile(path_, writerUid_);
    if (read.outcome == ListRead::Outcome::Refused) {
        if (read.fault != lastFault_) {
            if (haveList_) {
                logError("refused %s: %s; the %s list kept stays in force (uids %zu)", path_.c_str(),
                         read.fault.c_str(), kind_.name, uidCount_);
            } else {
                logError("refused %s: %s; no %s list read yet, the table is left as it is", path_.c_str(),
                         read.fault.c_str(), kind_.name);
            }
            lastFault_ = read.fault;
        }
        return;
    }
    lastFault_.clear();
    // No file and no backup is the empty list, as an empty file is: said
    // at start and each time a list gives way to it.
    if (read.outcome == ListRead::Outcome::Missing && (!haveList_ || !list_.empty())) {
        logInfo("%s is missing: the %s list is empty", path_.c_str(), kind_.name);
    }
    if (haveList_ && read.list == list_) return;
    haveList_ = true;
    inForce_ = false;
    changedSinceApplied_ = true;
    list_.swap(read.list);
    uidCount_ = read.uidCount;
}

bool KeptList::makeSure(Occasion occasion) {
    if (!haveList_) return true;
    const char* list = list_.c_str();
    // A list just read from a changed file is not in force yet, as a rule:
    // its replace reads each family anyway, and a check before it would
    // only add a read per family to the time the new list takes. Elsewhere
    // the check comes first, so that an unchanged table costs no commit.
    const bool fresh = occasion == Occasion::Changed && changedSinceApplied_;
    if (!fresh && kind_.check(list) == 1) {
        inForce_ = true;
        changedSinceApplied_ = false;
        return true;
    }
    if (kind_.replace(list) != 1) {
        inForce_ = false;
        return false;
    }
    inForce_ = true;
    if (changedSinceApplied_) {
        const char* when = occasion == Occasion::Start ? "at start" : "after its file changed";
        logInfo("applied the %s list of %s %s: uids %zu", kind_.name, path_.c_str(), when, uidCount_);
    } else {
        // The check's line just before names what had departed from the
        // list this keeper had in force.
        logError("repaired the %s list (%s, uids %zu): the table no longer held it, as the check's line above says",
                 kind_.name, kind_.families, uidCount_);
    }
    changedSinceApplied_ = false;
    return true;
}

}  // namespace zuvkeeper
