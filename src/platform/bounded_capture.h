// A child's standard output kept for the caller, up to a bound.
#ifndef ZUV_PLATFORM_BOUNDED_CAPTURE_H
#define ZUV_PLATFORM_BOUNDED_CAPTURE_H

#include <cstddef>
#include <string>

namespace zuv {

// Appends what it takes to *into (null: counts it and drops it). Never
// throws: a string that cannot grow ends the capture as the bound does.
class BoundedCapture {
public:
    // limit 0: no bound.
    BoundedCapture(std::string* into, size_t limit) : into_(into), limit_(limit) {}

    // Takes the bytes that fit under the bound. False once the output has
    // passed the bound or could not be stored; everything after is dropped.
    bool take(const char* data, size_t size);
    // The output passed the bound, or could not be stored: nothing more is wanted.
    bool ended() const { return overflowed_ || notStored_; }
    bool overflowed() const { return overflowed_; }
    bool notStored() const { return notStored_; }

private:
    std::string* into_;
    size_t limit_;
    size_t taken_ = 0;
    bool overflowed_ = false;
    bool notStored_ = false;
};

}  // namespace zuv

#endif
