#pragma once

#include <algorithm>
#include <cmath>

namespace zelvane {

// Helpers for the back-ends' callbacks; none of them allocates.

/// Largest absolute sample of n.
inline float peakOf(const float *data, int n)
{
    float peak = 0.f;
    for (int i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(data[i]));
    }
    return peak;
}

/// Multiplies each of the channels' n samples by its gain.
inline void applyGains(float *const *buffers, int channels, int n, const float *gains)
{
    for (int c = 0; c < channels; ++c) {
        float *buf = buffers[c];
        const float g = gains[c];
        for (int i = 0; i < n; ++i) {
            buf[i] *= g;
        }
    }
}

} // namespace zelvane
