#include "PercussiveAudioCurve.h"

#include <algorithm>

namespace Varnule {

PercussiveAudioCurve::PercussiveAudioCurve(Parameters parameters)
    : AudioCurveCalculator(parameters)
    , m_prevMag(size_t(m_fftSize / 2 + 1), 0.0)
{ }

PercussiveAudioCurve::~PercussiveAudioCurve() { }

void PercussiveAudioCurve::setFftSize(int size)
{
    AudioCurveCalculator::setFftSize(size);
    m_prevMag.assign(size_t(m_fftSize / 2 + 1), 0.0);
}

void PercussiveAudioCurve::reset()
{
    std::fill(m_prevMag.begin(), m_prevMag.end(), 0.0);
}

template<typename T>
double PercussiveAudioCurve::process(const T *mag, T threshold)
{
    // A bin rises when it grew by the threshold factor, or when it appears out of (near) silence.
    // Only bins within 60 dB of the frame's loudest one count at all: far below it lies the
    // window's leakage of the strong components, which flickers from frame to frame and would
    // read as onsets in a steady tone.
    const T zeroThreshold = T(1e-8);
    T loudest = T(0);
    for (int n = 1; n <= m_lastPerceivedBin; ++n) {
        loudest = std::max(loudest, mag[n]);
    }
    const T floor = std::max(zeroThreshold, loudest * T(1e-3));
    int count = 0;
    int nonZeroCount = 0;
    for (int n = 1; n <= m_lastPerceivedBin; ++n) {
        if (mag[n] < floor || !(mag[n] > zeroThreshold)) {
            continue;
        }
        const T previous = T(m_prevMag[size_t(n)]);
        if (previous <= zeroThreshold || mag[n] / previous >= threshold) {
            ++count;
        }
        ++nonZeroCount;
    }
    for (int n = 0; n <= m_lastPerceivedBin; ++n) {
        m_prevMag[size_t(n)] = double(mag[n]);
    }
    if (nonZeroCount == 0) {
        return 0.0;
    }
    return double(count) / double(nonZeroCount);
}

float PercussiveAudioCurve::processFloat(const float *mag, int)
{
    return float(process<float>(mag, 1.4125376f));
}

double PercussiveAudioCurve::processDouble(const double *mag, int)
{
    // 10^(3/20): a rise of 3 dB.
    return process<double>(mag, 1.4125375446227544);
}

} // namespace Varnule
