#include "CompoundAudioCurve.h"

#include "dsp/MovingMedian.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Varnule {

CompoundAudioCurve::CompoundAudioCurve(Parameters parameters, Type type)
    : AudioCurveCalculator(parameters)
    , m_percussive(parameters)
    , m_hf(parameters)
    , m_hfFilter(new MovingMedian<double>(19, 85.f))
    , m_hfDerivFilter(new MovingMedian<double>(19, 90.f))
    , m_lastHf(0.0)
    , m_lastResult(0.0)
    , m_risingCount(0)
    , m_type(type)
{ }

CompoundAudioCurve::~CompoundAudioCurve() { }

void CompoundAudioCurve::setType(Type type)
{
    m_type = type;
}

void CompoundAudioCurve::setSampleRate(int rate)
{
    AudioCurveCalculator::setSampleRate(rate);
    m_percussive.setSampleRate(rate);
    m_hf.setSampleRate(rate);
}

void CompoundAudioCurve::setFftSize(int size)
{
    AudioCurveCalculator::setFftSize(size);
    m_percussive.setFftSize(size);
    m_hf.setFftSize(size);
    m_lastHf = 0.0;
    m_lastResult = 0.0;
}

void CompoundAudioCurve::reset()
{
    m_percussive.reset();
    m_hf.reset();
    m_hfFilter->reset();
    m_hfDerivFilter->reset();
    m_lastHf = 0.0;
    m_lastResult = 0.0;
}

namespace {

template<typename T, typename Curve>
double processIn(Curve &curve, const T *mag, int increment)
{
    if constexpr (std::is_same_v<T, float>) {
        return double(curve.processFloat(mag, increment));
    } else {
        return curve.processDouble(mag, increment);
    }
}

} // namespace

template<typename T>
double CompoundAudioCurve::processCurves(const T *mag, int increment)
{
    double percussive = 0.0;
    double hf = 0.0;
    switch (m_type) {
    case PercussiveOnly:
        return processIn(m_percussive, mag, increment);
    case Compound:
        percussive = processIn(m_percussive, mag, increment);
        hf = processIn(m_hf, mag, increment);
        break;
    case HighFrequencyOnly:
        hf = processIn(m_hf, mag, increment);
        break;
    }
    return processFiltering(percussive, hf);
}

float CompoundAudioCurve::processFloat(const float *mag, int increment)
{
    return float(processCurves(mag, increment));
}

double CompoundAudioCurve::processDouble(const double *mag, int increment)
{
    return processCurves(mag, increment);
}

double CompoundAudioCurve::processFiltering(double percussive, double hf)
{
    const double prevHf = m_lastHf;
    m_hfFilter->push(hf);
    m_hfDerivFilter->push(hf - prevHf);
    const double hfMedian = m_hfFilter->get();
    const double riseMedian = m_hfDerivFilter->get();
    m_lastHf = hf;

    // The residue: how much this rise exceeds the usual rise, counted only while the content
    // itself is above its usual level.
    double result = 0.0;
    if (hf - hfMedian > 0.0) {
        result = (hf - prevHf) - riseMedian;
    }
    // A residue within a thousandth of the level is no rise: a steady tone's content moves that
    // much from hop to hop with its phase against the window, and those movements would otherwise
    // read as onsets every few tenths of a second, each resetting the phases of a held note.
    if (std::fabs(result) <= 1.0e-3 * std::fabs(hf)) {
        result = 0.0;
    }

    double onset = 0.0;
    if (result < m_lastResult) {
        if (m_risingCount > 3 && m_lastResult > 0.0) {
            onset = 0.5;
        }
        m_risingCount = 0;
    } else {
        ++m_risingCount;
    }
    m_lastResult = result;

    if (m_type == Compound && percussive > 0.35) {
        return std::max(percussive, onset);
    }
    return onset;
}

} // namespace Varnule
