// zuvctl write-list: a list file written so that a reader only ever finds
// the old list or the new one, whole, whenever the writer is killed.
#ifndef ZUVCTL_WRITE_LIST_H
#define ZUVCTL_WRITE_LIST_H

#include <cstddef>
#include <string>

namespace zuvctl {

// The most a list file may hold, as zuvkeeper reads it
// (programs/zuvkeeper/list_file.h).
constexpr size_t kListFileLimit = 4u << 20;

// Checks list as the library checks a list (one trailing newline allowed
// and dropped; no more ranges of consecutive uids than it lays), then writes it, with a newline, to a temporary file in
// path's directory, syncs it, renames it over path and syncs the directory.
// On failure returns false with a one-line reason in *error, path untouched
// and no temporary file left.
bool writeListFile(const std::string& path, const std::string& list, std::string* error);

// Standard input, up to one byte past the bound; false with a reason when
// it cannot be read.
bool readListInput(std::string* list, std::string* error);

}  // namespace zuvctl

#endif
