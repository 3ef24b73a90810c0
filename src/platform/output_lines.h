// A child's output, cut into lines for the system log.
#ifndef ZUV_PLATFORM_OUTPUT_LINES_H
#define ZUV_PLATFORM_OUTPUT_LINES_H

#include <cstddef>

namespace zuv {

// Logs each line it is fed at info priority, without its newline. liblog
// formats each message into a 1024-byte buffer and cuts what does not fit,
// so a longer line goes out in pieces of at most kMaxPiece bytes. A NUL byte
// would end the message early and hide the rest of its piece: it is shown as
// the two characters "\0".
class OutputLines {
public:
    static constexpr size_t kMaxPiece = 1023;

    void feed(const char* data, size_t size);
    // Logs what is left of a last line that had no newline.
    void finish();

private:
    void append(const char* bytes, size_t size);
    void logPiece();

    char piece_[kMaxPiece + 1] = {};
    size_t used_ = 0;
    // The last piece went out because it was full, and nothing came since:
    // a newline now ends that line, which has been logged already.
    bool justCut_ = false;
};

}  // namespace zuv

#endif
