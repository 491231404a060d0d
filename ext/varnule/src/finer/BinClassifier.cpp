#include "finer/BinClassifier.h"

#include "common/Profiler.h"

#include <algorithm>
#include <cmath>

namespace Varnule {

BinClassifier::BinClassifier(const Parameters &parameters)
    : m_parameters(parameters)
    , m_timeHistory(size_t(std::max(parameters.binCount, 0))
                    * size_t(std::max(parameters.timeMedianLength, 1)))
    , m_timeSorted(m_timeHistory.size(), 0.0)
    , m_timeOldest(size_t(std::max(parameters.binCount, 0)), 0)
    , m_timeFill(0)
    , m_timeMedians(size_t(std::max(parameters.binCount, 0)), 0.0)
    , m_working(nullptr)
    , m_freqFilter(parameters.freqMedianLength, 50.f)
    , m_delay(new RingBuffer<double *>(std::max(parameters.timeMedianDelay, 0)))
{
    const int n = std::max(m_parameters.binCount, 0);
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
    m_timeFill = 0;
    std::fill(m_timeOldest.begin(), m_timeOldest.end(), 0);
    std::fill(m_timeSorted.begin(), m_timeSorted.end(), 0.0);
}

void BinClassifier::classify(const double *magnitudes, Classification *out)
{
    Profiler profiler("BinClassifier::classify");

    const int n = m_parameters.binCount;

    // Each bin's median over time, as a moving median of timeMedianLength values (the lower
    // middle one of an even count). The windows are short, so plain linear moves beat searches.
    const int len = std::max(m_parameters.timeMedianLength, 1);
    const bool full = m_timeFill == len;
    for (int i = 0; i < n; ++i) {
        double x = magnitudes[i];
        if (std::isnan(x)) {
            x = 0.0;
        }
        double *hist = m_timeHistory.data() + size_t(i) * size_t(len);
        double *sorted = m_timeSorted.data() + size_t(i) * size_t(len);
        int &oldest = m_timeOldest[size_t(i)];
        int fill = m_timeFill;
        if (full) {
            // the new value takes the oldest one's place, and only the values between the two
            // places move
            const double d = hist[oldest];
            hist[oldest] = x;
            oldest = (oldest + 1 == len) ? 0 : oldest + 1;
            int at = 0;
            while (at < fill - 1 && sorted[at] < d) {
                ++at;
            }
            if (x > d) {
                while (at + 1 < fill && sorted[at + 1] < x) {
                    sorted[at] = sorted[at + 1];
                    ++at;
                }
            } else {
                while (at > 0 && sorted[at - 1] > x) {
                    sorted[at] = sorted[at - 1];
                    --at;
                }
            }
            sorted[at] = x;
        } else {
            hist[(oldest + fill) % len] = x;
            int at = fill;
            while (at > 0 && sorted[at - 1] > x) {
                sorted[at] = sorted[at - 1];
                --at;
            }
            sorted[at] = x;
            ++fill;
        }
        m_timeMedians[size_t(i)] = sorted[(fill - 1) / 2];
    }
    if (!full) {
        ++m_timeFill;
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
