// Decoded samples made fit for the engines, for every reader of whole files (playback, export):
// a damaged float file's NaN or infinity would poison a stretcher's state for the rest of the file,
// and its samples near the largest float would leave the engines as infinities once stretched.
#pragma once

#include <cmath>
#include <cstddef>

namespace zelvane {

// The largest magnitude a decoded sample keeps: 2^20, about 120 dB above full scale; stretching
// raises peaks a little, and no audible level comes near the limit.
constexpr float largestDecodedSample = 1048576.f;

// What repairDecodedSamples changed, added up over calls.
struct SampleRepairs
{
    size_t nonFinite = 0; // NaNs and infinities, now zero
    size_t limited = 0;   // samples beyond largestDecodedSample, now at it
};

// Zero in place of every sample that is not finite, and every other sample held within
// largestDecodedSample.
inline void repairDecodedSamples(float *samples, size_t n, SampleRepairs &repairs)
{
    for (size_t i = 0; i < n; ++i) {
        const float x = samples[i];
        if (!std::isfinite(x)) {
            samples[i] = 0.f;
            ++repairs.nonFinite;
        } else if (std::fabs(x) > largestDecodedSample) {
            samples[i] = std::copysign(largestDecodedSample, x);
            ++repairs.limited;
        }
    }
}

} // namespace zelvane
