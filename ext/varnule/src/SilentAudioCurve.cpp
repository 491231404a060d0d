#include "SilentAudioCurve.h"

namespace Varnule {

SilentAudioCurve::SilentAudioCurve(Parameters parameters)
    : AudioCurveCalculator(parameters)
{ }

SilentAudioCurve::~SilentAudioCurve() { }

template<typename T>
bool SilentAudioCurve::isSilent(const T *mag) const
{
    // Without a sample rate there is no perceived range at all, and nothing to hear.
    if (m_sampleRate == 0) {
        return true;
    }
    const T threshold = T(1e-6);
    for (int n = 0; n <= m_lastPerceivedBin; ++n) {
        if (mag[n] > threshold) {
            return false;
        }
    }
    return true;
}

float SilentAudioCurve::processFloat(const float *mag, int)
{
    return isSilent(mag) ? 1.f : 0.f;
}

double SilentAudioCurve::processDouble(const double *mag, int)
{
    return isSilent(mag) ? 1.0 : 0.0;
}

} // namespace Varnule
