#pragma once

#include "AudioCurveCalculator.h"

namespace Varnule {

// 1.0 when every perceived bin is at or below 1e-6, else 0.0.
class SilentAudioCurve : public AudioCurveCalculator
{
public:
    explicit SilentAudioCurve(Parameters parameters);
    ~SilentAudioCurve() override;

    float processFloat(const float *mag, int increment) override;
    double processDouble(const double *mag, int increment) override;
    void reset() override { }
    const char *getUnit() const override { return "bool"; }

private:
    template<typename T>
    bool isSilent(const T *mag) const;
};

} // namespace Varnule
