// Timing for the kernel benchmarks: the best of several rounds, each long enough to swamp the
// clock, so that a busy machine disturbs the figures as little as possible.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace vnabench {

// Seconds per call of f.
inline double timePerCall(const std::function<void()> &f)
{
    using Clock = std::chrono::steady_clock;
    long reps = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (long i = 0; i < reps; ++i) {
            f();
        }
        if (std::chrono::duration<double>(Clock::now() - t0).count() > 0.02) {
            break;
        }
        reps *= 2;
    }
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        const auto t0 = Clock::now();
        for (long i = 0; i < reps; ++i) {
            f();
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / reps);
    }
    return best;
}

} // namespace vnabench
