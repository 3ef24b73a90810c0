// Replacing a whole blacklist in one commit per family, all or nothing.
#ifndef ZUV_REPLACE_LIST_REPLACE_H
#define ZUV_REPLACE_LIST_REPLACE_H

#include "replace/layout.h"

namespace zuv {

// What replaceDataBlacklist / replaceMmsBlacklist do: 1 when the list in
// uidList is in force in every family of the blacklist, 0 when nothing changed
// (or, when even the put-back failed, as the error line says).
int replaceBlacklist(BlacklistKind kind, const char* uidList);

}  // namespace zuv

#endif
