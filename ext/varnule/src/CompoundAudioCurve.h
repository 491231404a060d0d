#pragma once

#include "AudioCurveCalculator.h"
#include "HighFrequencyAudioCurve.h"
#include "PercussiveAudioCurve.h"

#include <memory>

namespace Varnule {

template<typename T>
class MovingMedian;

// The faster engine's phase-reset curve: a percussive measure combined with an onset detector on
// the rise of the high-frequency content, which reports 0.5 at the first chunk whose residue falls
// after more than three chunks whose residue did not.
class CompoundAudioCurve : public AudioCurveCalculator
{
public:
    enum Type {
        PercussiveOnly = 0,   // the percussive measure alone
        Compound = 1,         // percussive and high-frequency onsets
        HighFrequencyOnly = 2 // the high-frequency onsets alone ("soft" onsets)
    };

    CompoundAudioCurve(Parameters parameters, Type type = Compound);
    ~CompoundAudioCurve() override;

    // Takes effect at the next spectrum; no history is cleared.
    virtual void setType(Type type);
    Type getType() const { return m_type; }

    void setSampleRate(int rate) override;
    void setFftSize(int size) override;

    float processFloat(const float *mag, int increment) override;
    double processDouble(const double *mag, int increment) override;
    void reset() override;

private:
    template<typename T>
    double processCurves(const T *mag, int increment);
    double processFiltering(double percussive, double highFrequency);

    PercussiveAudioCurve m_percussive;
    HighFrequencyAudioCurve m_hf;
    std::unique_ptr<MovingMedian<double>> m_hfFilter;      // last 19 values, 85th percentile
    std::unique_ptr<MovingMedian<double>> m_hfDerivFilter; // last 19 rises, 90th percentile
    double m_lastHf;
    double m_lastResult;
    int m_risingCount; // chunks since the residue last fell
    Type m_type;
};

} // namespace Varnule
