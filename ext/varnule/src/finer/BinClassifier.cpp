#include "finer/BinClassifier.h"

#include "common/Profiler.h"
#include "common/RingBuffer.h"
#include "dsp/MovingMedian.h"

#include <algorithm>
#include <cmath>

namespace Varnule {

BinClassifier::BinClassifier(const Parameters &parameters)
    : m_parameters(parameters),
      m_timeMedians(size_t(std::max(parameters.binCount, 0)), 0.0),
      m_working(nullptr),
      m_delay(new RingBuffer<double *>(std::max(parameters.timeMedianDelay, 0))),
      m_sortScratch(size_t(std::max(parameters.freqMedianLength, 1)), 0.0),
      m_historyScratch(size_t(std::max(parameters.freqMedianLength, 1)), 0.0)
{
    const int n = std::max(m_parameters.binCount, 0);
    m_timeFilters.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        m_timeFilters.emplace_back(
                new MovingMedian<double>(m_parameters.timeMedianLength, 50.f));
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

// In-place lower-median filter along the bins: element j becomes the median of elements
// j - (N - 1 - N/2) .. j + N/2, the window cut at both ends of the spectrum.
void BinClassifier::filterAcrossFrequency(double *values, int n)
{
    const int len = m_parameters.freqMedianLength;
    if (len < 1) {
        return;
    }
    const int h = len / 2;
    double *sorted = m_sortScratch.data();
    double *history = m_historyScratch.data();
    int fill = 0;
    int oldest = 0;

    auto dropOldest = [&]() {
        const double d = history[oldest];
        oldest = (oldest + 1) % len;
        double *pos = std::lower_bound(sorted, sorted + fill, d);
        std::copy(pos + 1, sorted + fill, pos);
        --fill;
    };

    for (int k = 0; k - h < n; ++k) {
        if (k < n) {
            double x = values[k];
            if (std::isnan(x)) {
                x = 0.0;
            }
            if (fill == len) {
                dropOldest();
            }
            double *pos = std::lower_bound(sorted, sorted + fill, x);
            std::copy_backward(pos, sorted + fill, sorted + fill + 1);
            *pos = x;
            history[(oldest + fill) % len] = x;
            ++fill;
        } else if (k >= len && fill > 0) {
            dropOldest();
        }
        if (k - h >= 0) {
            values[k - h] = fill > 0 ? sorted[(fill - 1) / 2] : 0.0;
        }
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
    filterAcrossFrequency(m_working, n);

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
