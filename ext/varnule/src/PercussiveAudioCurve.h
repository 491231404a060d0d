#pragma once

#include "AudioCurveCalculator.h"

#include <vector>

namespace Varnule {

// The share of bins whose magnitude rose by at least 3 dB since the previous spectrum.
class PercussiveAudioCurve : public AudioCurveCalculator
{
public:
    explicit PercussiveAudioCurve(Parameters parameters);
    ~PercussiveAudioCurve() override;

    void setFftSize(int size) override;

    float processFloat(const float *mag, int increment) override;
    double processDouble(const double *mag, int increment) override;
    void reset() override;
    const char *getUnit() const override { return "bin/total"; }

private:
    template<typename T>
    double process(const T *mag, T threshold);

    std::vector<double> m_prevMag; // previous magnitudes, fftSize / 2 + 1 bins
};

} // namespace Varnule
