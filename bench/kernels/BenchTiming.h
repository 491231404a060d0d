// Timing for the kernel benchmarks: the best of several rounds, each long enough to swamp the
// clock, on the thread's own CPU clock, so that a busy machine disturbs the figures as little as
// possible (time spent preempted does not count).
#pragma once

#include <time.h>

#include <algorithm>
#include <functional>

namespace vnabench {

inline double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Seconds per call of f.
inline double timePerCall(const std::function<void()> &f)
{
    long reps = 1;
    for (;;) {
        const double t0 = threadSeconds();
        for (long i = 0; i < reps; ++i) {
            f();
        }
        if (threadSeconds() - t0 > 0.02) {
            break;
        }
        reps *= 2;
    }
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        const double t0 = threadSeconds();
        for (long i = 0; i < reps; ++i) {
            f();
        }
        best = std::min(best, (threadSeconds() - t0) / double(reps));
    }
    return best;
}

} // namespace vnabench
