/*
 * Gathers bytes in one buffer and logs it at a newline, when it fills up, or at finish().
 */
#include "platform/output_lines.h"

#include "platform/system_log.h"

#include <cstring>

namespace zuv {

void OutputLines::feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\n') {
            // A line of exactly 1023 bytes was logged when the buffer filled; logging again here
            // would add an empty message.
            if (!justCut_) {
                logPiece();
            }
            justCut_ = false;
        } else if (c == '\0') {
            append("\\0", 2);
        } else {
            append(&c, 1);
        }
    }
}

void OutputLines::finish() {
    if (used_ > 0) {
        logPiece();
    }
    justCut_ = false;
}

void OutputLines::append(const char* bytes, size_t size) {
    // A shown NUL stays whole within one piece.
    if (used_ + size > kMaxPiece) {
        // With 1022 bytes held, the two characters of a NUL would make 1024, so the piece goes out
        // first.
        logPiece();
    }
    memcpy(piece_ + used_, bytes, size);
    used_ += size;
    justCut_ = false;
    if (used_ == kMaxPiece) {
        logPiece();
        justCut_ = true;
    }
}

void OutputLines::logPiece() {
    piece_[used_] = '\0';
    logLine(LOG_INFO, "%s", piece_);
    used_ = 0;
}

}  // namespace zuv
