// The texts fed to "-restore --noflush": one commit each.
#ifndef ZUV_REPLACE_RESTORE_TEXT_H
#define ZUV_REPLACE_RESTORE_TEXT_H

#include "replace/layout.h"
#include "replace/saved_blacklist.h"

#include <string>

namespace zuv {

// Replaces what `before` shows of the chain with `layout` in one commit:
// every chain of the layout emptied or made, its rules, exactly one jump from
// OUTPUT, and sub-chains that only `before` has flushed and removed, but for
// those a rule outside our chains still names: they stay, empty.
// The jump goes to the top of OUTPUT: every jump read is deleted by match
// (so that the commit fails if one went meanwhile) and one is inserted first,
// where no rule another process added since the read can stand before it.
// No position read is used: it may be stale at the commit.
// Ends with "COMMIT\n".
std::string replaceText(const Layout& layout, const SavedBlacklist& before);

// After replaceText(layout, before) was committed: the commit that puts back
// exactly what `before` showed, jumps at their old places included.
std::string putBackText(const Layout& layout, const SavedBlacklist& before);

}  // namespace zuv

#endif
