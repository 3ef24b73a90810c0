// Wall-clock timing and the statistics the results quote.
#ifndef ZUV_BENCH_TIMING_H
#define ZUV_BENCH_TIMING_H

#include <chrono>
#include <vector>

namespace bench {

// Seconds taken by one call of f.
template <typename F>
double timeSeconds(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    return taken.count();
}

// The middle value (mean of the two middle ones for an even count); 0 when empty.
double median(std::vector<double> values);

}  // namespace bench

#endif
