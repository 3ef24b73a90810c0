// Asking whether a whole blacklist is in force as the replace path lays it.
#ifndef ZUV_REPLACE_LIST_CHECK_H
#define ZUV_REPLACE_LIST_CHECK_H

#include "replace/layout.h"

namespace zuv {

// What checkDataBlacklist / checkMmsBlacklist do: 1 when every family of the
// blacklist holds exactly uidList's layout, hooked once into OUTPUT; 0 with
// one log line naming the first difference otherwise. Reads only.
int checkBlacklist(BlacklistKind kind, const char* uidList);

}  // namespace zuv

#endif
