/*
 * Walks the list with strtok_r, which resumes from save_ once pending_ is null.
 */
#include "per_rule/uid_splitter.h"

#include <cstring>

namespace zuv {

char* UidListSplitter::next() {
    char* uid = strtok_r(pending_, "|", &save_);
    pending_ = nullptr;
    return uid;
}

}  // namespace zuv
