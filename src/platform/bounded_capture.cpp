#include "platform/bounded_capture.h"

namespace zuv {
namespace {

// The core may be built with or without exceptions. With them, a string that
// cannot grow throws, and the launch must not: the failure becomes a result.
// Without them there is nothing to catch, and the bound is what keeps the
// string small.
bool append(std::string* into, const char* data, size_t size) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    try {
        into->append(data, size);
    } catch (...) {
        // bad_alloc, or length_error past max_size(): the string is as it was.
        return false;
    }
#else
    into->append(data, size);
#endif
    return true;
}

}  // namespace

bool BoundedCapture::take(const char* data, size_t size) {
    if (ended()) {
        return false;
    }
    size_t room = limit_ > 0 ? limit_ - taken_ : size;
    size_t kept = size < room ? size : room;
    if (into_ != nullptr && kept > 0 && !append(into_, data, kept)) {
        notStored_ = true;
        return false;
    }
    taken_ += kept;
    overflowed_ = kept < size;
    return !overflowed_;
}

}  // namespace zuv
