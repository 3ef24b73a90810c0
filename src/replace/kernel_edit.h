// A "--noflush" restore text, as the replace path writes it, applied to a
// table taken from the kernel: what the restore tool would do to the table,
// line by line, all or nothing.
#ifndef ZUV_REPLACE_KERNEL_EDIT_H
#define ZUV_REPLACE_KERNEL_EDIT_H

#include "replace/kernel_table.h"

#include <string>

namespace zuv {

// The lines it takes: "*filter"; ":CHAIN - [0:0]" (makes the chain, or
// empties it); "-A CHAIN RULE"; "-I CHAIN [N] RULE"; "-D CHAIN RULE" and
// "-C CHAIN RULE" (fail when no rule is the same); "-X CHAIN" (fails when the
// chain is referred to or not empty); "COMMIT", which must end the text.
// RULE as buildKernelRule takes it. False, with the line and why in *fault,
// when the restore tool would have failed the table; *table is then as it
// was edited so far, for the caller to drop.
bool applyRestoreText(const std::string& text, KernelTable* table, std::string* fault);

}  // namespace zuv

#endif
