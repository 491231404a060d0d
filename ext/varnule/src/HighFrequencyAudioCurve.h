#pragma once

#include "AudioCurveCalculator.h"

namespace Varnule {

// High-frequency content: the sum of bin index x magnitude.
class HighFrequencyAudioCurve : public AudioCurveCalculator
{
public:
    explicit HighFrequencyAudioCurve(Parameters parameters);
    ~HighFrequencyAudioCurve() override;

    float processFloat(const float *mag, int increment) override;
    double processDouble(const double *mag, int increment) override;
    void reset() override { }
    const char *getUnit() const override { return "Vbin"; }
};

} // namespace Varnule
