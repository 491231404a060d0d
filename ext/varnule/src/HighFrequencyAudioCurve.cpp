/*
 * Weights each magnitude by its bin index and sums up to and including the last perceived bin, so
 * magnitudes 1, 2 and 3 in bins 0 to 2 give 8 and bin 0 adds nothing.
 */
#include "HighFrequencyAudioCurve.h"

namespace Varnule {

HighFrequencyAudioCurve::HighFrequencyAudioCurve(Parameters parameters)
    : AudioCurveCalculator(parameters)
{ }

HighFrequencyAudioCurve::~HighFrequencyAudioCurve() { }

float HighFrequencyAudioCurve::processFloat(const float *mag, int)
{
    float result = 0.f;
    for (int n = 0; n <= m_lastPerceivedBin; ++n) {
        result += mag[n] * float(n);
    }
    return result;
}

double HighFrequencyAudioCurve::processDouble(const double *mag, int)
{
    double result = 0.0;
    for (int n = 0; n <= m_lastPerceivedBin; ++n) {
        result += mag[n] * double(n);
    }
    return result;
}

} // namespace Varnule
