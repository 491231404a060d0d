// Timing helpers shared by the kernel benchmarks.
#pragma once

#include <algorithm>
#include <chrono>

namespace vnabench {

// Keeps the optimiser from discarding work whose result is otherwise unused.
inline void consume(const void *p)
{
    asm volatile("" : : "g"(p) : "memory");
}

// Best of `rounds` timings of `iterations` calls of f, in nanoseconds per call.
template<typename F>
double nsPerCall(F &&f, int iterations, int rounds = 7)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) {
            f();
        }
        const std::chrono::duration<double, std::nano> took
                = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / iterations);
    }
    return best;
}

} // namespace vnabench
