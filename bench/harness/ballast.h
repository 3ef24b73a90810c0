// Memory the process holds and has touched, as a large caller would.
#ifndef ZUV_BENCH_BALLAST_H
#define ZUV_BENCH_BALLAST_H

#include <cstddef>

namespace bench {

// Maps bytes of private anonymous memory and writes to every page, so each
// one is backed and mapped. Huge pages are refused for the region: the
// devices this library runs on hold their memory in small pages, and huge
// ones would make copying the caller (fork) look far cheaper than it is.
class Ballast {
public:
    explicit Ballast(size_t bytes);
    ~Ballast();
    Ballast(const Ballast&) = delete;
    Ballast& operator=(const Ballast&) = delete;

    bool ok() const { return base_ != nullptr; }

private:
    void* base_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace bench

#endif
