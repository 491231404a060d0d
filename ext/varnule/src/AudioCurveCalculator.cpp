/*
 * Stores the sample rate and FFT size; the constructor and both setters save their value first,
 * then derive the highest bin from the pair.
 */
#include "AudioCurveCalculator.h"

#include <algorithm>

namespace Varnule {

AudioCurveCalculator::AudioCurveCalculator(Parameters parameters)
    : m_sampleRate(parameters.sampleRate)
    , m_fftSize(parameters.fftSize)
    , m_lastPerceivedBin(0)
{
    recalculateLastPerceivedBin();
}

AudioCurveCalculator::~AudioCurveCalculator() { }

void AudioCurveCalculator::setSampleRate(int rate)
{
    m_sampleRate = rate;
    recalculateLastPerceivedBin();
}

void AudioCurveCalculator::setFftSize(int size)
{
    m_fftSize = size;
    recalculateLastPerceivedBin();
}

void AudioCurveCalculator::recalculateLastPerceivedBin()
{
    // Guards the division below. At low rates the half-size cap decides: 2048 frames at 8000 Hz
    // give 4096, cut to 1024.
    if (m_sampleRate == 0) {
        m_lastPerceivedBin = 0;
        return;
    }
    // Integer arithmetic throughout: 2048 x 16000 / 48000 gives 682.
    m_lastPerceivedBin = std::min(m_fftSize / 2, int((long long)m_fftSize * 16000 / m_sampleRate));
}

} // namespace Varnule
