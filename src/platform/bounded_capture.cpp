#include "platform/bounded_capture.h"

#include <new>

namespace zuv {
namespace {

// The string's growth is looked at before it is asked for: the allocation a
// string makes to grow may run in a copy of its code that another library
// brings (Debian's armhf liblog exports one), built without unwind tables,
// through which a bad_alloc cannot travel to a catch of ours and ends the
// process instead. So the room is first sought without exceptions; only when
// it can be had does the string grow, and the append itself then allocates
// nothing. The catch stays for a growth that fails all the same (the core is
// always built with exceptions).
bool append(std::string* into, const char* data, size_t size) {
    if (size > into->max_size() - into->size()) {
        return false;
    }
    const size_t needed = into->size() + size;
    if (needed > into->capacity()) {
        const size_t doubled = into->capacity() <= into->max_size() / 2 ? 2 * into->capacity() : into->max_size();
        const size_t grown = needed > doubled ? needed : doubled;
        void* room = ::operator new(grown + 1, std::nothrow);
        if (room == nullptr) {
            return false;
        }
        ::operator delete(room);
        try {
            into->reserve(grown);
        } catch (...) {
            return false;
        }
    }
    into->append(data, size);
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
