#include "finer/BinClassifier.h"

#include "common/Profiler.h"

#include <algorithm>
#include <cmath>

namespace Varnule {

BinClassifier::BinClassifier(const Parameters &parameters)
    : m_parameters(parameters)
    , m_timeMedians(size_t(std::max(parameters.binCount, 0)), 0.0)
    , m_working(nullptr)
    , m_freqFilter(parameters.freqMedianLength, 50.f)
    , m_delay(new RingBuffer<double *>(std::max(parameters.timeMedianDelay, 0)))
{
    const int n = std::max(m_parameters.binCount, 0);
    m_timeFilters.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        m_timeFilters.emplace_back(new MovingMedian<double>(m_parameters.timeMedianLength, 50.f));
    }
    m_working = new double[size_t(n)]();
    for (int i = 0; i < m_parameters.timeMedianDelay; ++i) {
        double *queued = new double[size_t(n)]();
        m_delay->write(&queued, 1);
    }
}

BinClassifier::~BinClassifier()
{
    while (m_delay->getReadSpace() > 0) {
        delete[] m_delay->readOne();
    }
    delete[] m_working;
}

void BinClassifier::reset()
{
    for (auto &f : m_timeFilters) {
        f->reset();
    }
}

void BinClassifier::classify(const double *magnitudes, Classification *out)
{
    Profiler profiler("BinClassifier::classify");

    const int n = m_parameters.binCount;

    for (int i = 0; i < n; ++i) {
        m_timeFilters[size_t(i)]->push(magnitudes[i]);
        m_timeMedians[size_t(i)] = m_timeFilters[size_t(i)]->get();
    }

    std::copy(magnitudes, magnitudes + n, m_working);
    m_freqFilter.filter(m_working, n);

    if (m_parameters.timeMedianDelay > 0) {
        // swap by pointer: the array taken out was filtered timeMedianDelay calls ago
        double *delayed = m_delay->readOne();
        m_delay->write(&m_working, 1);
        m_working = delayed;
    }

    const double eps = 1.0e-7;
    for (int i = 0; i < n; ++i) {
        const double t = m_timeMedians[size_t(i)];
        const double f = m_working[i];
        if (t / (f + eps) > m_parameters.harmonicRatio) {
            out[i] = Harmonic;
        } else if (f / (t + eps) > m_parameters.percussiveRatio) {
            out[i] = Percussive;
        } else {
            out[i] = Residual;
        }
    }
}

} // namespace Varnule
