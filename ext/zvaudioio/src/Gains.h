#pragma once

#include <cstddef>
#include <vector>

/// Per-channel gains for an output gain and a left/right balance.
class Gains
{
public:
    /**
     * Every channel gets gain; a balance below 0 attenuates channel 1 by (1 + balance), a
     * balance above 0 attenuates channel 0 by (1 - balance). Other channels are untouched.
     */
    static std::vector<float> gainsFor(float gain, float balance, size_t channels);

    /// The same into a caller's array of `channels` floats, without allocating (audio thread).
    static void gainsFor(float gain, float balance, size_t channels, float *gains);
};
