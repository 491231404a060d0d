#include "finer/GuidedPhaseAdvance.h"

#include "common/Profiler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Varnule {

namespace {
constexpr double pi = 3.14159265358979323846;
}

GuidedPhaseAdvance::GuidedPhaseAdvance(const Parameters &parameters, Log log)
    : m_parameters(parameters)
    , m_log(log)
    , m_binCount(parameters.fftSize / 2 + 1)
    , m_channels(size_t(std::max(parameters.channels, 0)))
    , m_loudest(size_t(m_binCount), 0)
    , m_peakScratch(size_t(m_binCount), 0)
    , m_reported(false)
{
    const size_t bins = size_t(m_binCount);
    for (auto &ch : m_channels) {
        ch.peaks.assign(bins, 0);
        ch.prevPeaks.resize(bins);
        for (int i = 0; i < m_binCount; ++i) {
            ch.prevPeaks[size_t(i)] = i;
        }
        ch.prevInPhase.assign(bins, 0.0);
        ch.prevOutPhase.assign(bins, 0.0);
        ch.unlocked.assign(bins, 0.0);
    }
}

void GuidedPhaseAdvance::reset()
{
    for (auto &ch : m_channels) {
        std::fill(ch.prevPeaks.begin(), ch.prevPeaks.end(), 0);
        std::fill(ch.prevInPhase.begin(), ch.prevInPhase.end(), 0.0);
        std::fill(ch.prevOutPhase.begin(), ch.prevOutPhase.end(), 0.0);
    }
}

namespace {

// std::floor, without the library call for the values a phase takes: for |q| < 2^52 the
// truncation toward zero is exact, and one step down mends it for negative non-integers.
inline double floorOf(double q)
{
    if (std::fabs(q) < 4503599627370496.0) {
        const double t = double(int64_t(q));
        return t > q ? t - 1.0 : t;
    }
    return std::floor(q);
}

} // namespace

double GuidedPhaseAdvance::princarg(double a)
{
    const double y = -2.0 * pi;
    const double x = a + pi;
    return (x - y * floorOf(x / y)) + pi;
}

void GuidedPhaseAdvance::findNearestPeaks(const double *mags, int s, int e, int reach, int *map,
                                          int *scratch)
{
    if (e < s) {
        return;
    }
    int count = 0;
    for (int i = s; i <= e; ++i) {
        const double m = mags[i];
        // the nearest neighbours first: they turn most bins down at once
        if (reach > 0 && ((i > s && !(m > mags[i - 1])) || (i < e && m < mags[i + 1]))) {
            continue;
        }
        bool peak = true;
        for (int j = std::max(s, i - reach); j < i; ++j) {
            if (!(m > mags[j])) {
                peak = false;
                break;
            }
        }
        if (peak) {
            const int top = std::min(e, i + reach);
            for (int j = i + 1; j <= top; ++j) {
                if (m < mags[j]) {
                    peak = false;
                    break;
                }
            }
            if (peak) {
                scratch[count++] = i;
                // no bin up to `top` can be a peak: each has this one, at least as loud,
                // within its reach below
                i = top;
            }
        }
    }
    if (count == 0) {
        for (int i = s; i <= e; ++i) {
            map[i] = i;
        }
        return;
    }
    int next = 0; // index of the first peak above the current bin
    for (int i = s; i <= e; ++i) {
        while (next < count && scratch[next] <= i) {
            ++next;
        }
        if (next == 0) {
            map[i] = scratch[0];
        } else if (next == count) {
            map[i] = scratch[count - 1];
        } else {
            const int below = scratch[next - 1];
            const int above = scratch[next];
            map[i] = (i - below < above - i) ? below : above;
        }
    }
}

void GuidedPhaseAdvance::advance(double *const *outPhases, const double *const *magnitudes,
                                 const double *const *phases, const double *const *prevMagnitudes,
                                 const Guide::Layout &layout,
                                 const Guide::Guidance *const *guidance, int lastInhop,
                                 int lastOuthop)
{
    Profiler profiler("GuidedPhaseAdvance::advance");

    const int n = m_parameters.fftSize;
    const double rate = m_parameters.sampleRate;
    const int channels = m_parameters.channels;
    if (channels < 1) {
        return;
    }

    int band = 0;
    for (int b = 0; b < 3; ++b) {
        if (guidance[0]->scaleBands[b].fftSize == n) {
            band = b;
            break;
        }
    }
    const Guide::ScaleRange &range = layout.ranges[band];
    const int lowest = std::max(0, range.lowBin);
    const int highest = std::min(m_binCount - 1, range.highBin);
    if (highest < lowest) {
        return;
    }

    const double ratio = double(lastOuthop) / double(std::max(lastInhop, 1));

    if (!m_reported) {
        m_log.log(1, "PhaseAdvance: for fftSize and bins", n, m_binCount);
        m_log.log(1, "PhaseAdvance: channels", channels);
        m_log.log(1, "PhaseAdvance: widest bin range for this size", lowest, highest);
        m_log.log(1, "PhaseAdvance: widest freq range for this size", range.lowHz, range.highHz);
        m_log.log(1, "PhaseAdvance: initial inhop and outhop", lastInhop, lastOuthop);
        m_log.log(1, "PhaseAdvance: initial ratio", ratio);
        m_reported = true;
    }

    for (int c = 0; c < channels; ++c) {
        Channel &ch = m_channels[size_t(c)];
        int *peaks = ch.peaks.data();
        for (int i = lowest; i <= highest; ++i) {
            peaks[i] = i;
        }
        const Guide::Guidance &g = *guidance[c];
        for (int k = 0; k < 4; ++k) {
            const Guide::LockBand &lb = g.lockBands[k];
            const int start = int(std::lround(double(n) * lb.lowHz / rate));
            const int end = int(std::lround(double(n) * lb.highHz / rate));
            if (start <= highest && end >= lowest) {
                // only bins of this size's range hold current magnitudes
                findNearestPeaks(magnitudes[c], std::max(start, lowest), std::min(end, highest),
                                 lb.reach, peaks, m_peakScratch.data());
            }
        }
        findNearestPeaks(prevMagnitudes[c], lowest, highest, 1, ch.prevPeaks.data(),
                         m_peakScratch.data());
    }

    if (channels > 1) {
        for (int i = lowest; i <= highest; ++i) {
            int loudest = 0;
            float max = float(magnitudes[0][i]);
            for (int c = 1; c < channels; ++c) {
                const float m = float(magnitudes[c][i]);
                if (m > max) {
                    max = m;
                    loudest = c;
                }
            }
            m_loudest[size_t(i)] = loudest;
        }
    } else {
        std::fill(m_loudest.begin(), m_loudest.end(), 0);
    }

    const double omega = 2.0 * pi * double(lastInhop) / double(n);
    for (int c = 0; c < channels; ++c) {
        Channel &ch = m_channels[size_t(c)];
        const double *ph = phases[c];
        for (int i = lowest; i <= highest; ++i) {
            const double expected = ch.prevInPhase[size_t(i)] + double(i) * omega;
            const double deviation = princarg(ph[i] - expected);
            ch.unlocked[size_t(i)]
                    = ch.prevOutPhase[size_t(i)] + ratio * (double(i) * omega + deviation);
        }
    }

    const bool equalHops = (lastInhop == lastOuthop);
    for (int c = 0; c < channels; ++c) {
        Channel &ch = m_channels[size_t(c)];
        const Guide::Guidance &g = *guidance[c];
        const double *ph = phases[c];
        double *out = outPhases[c];
        int k = 0;
        for (int i = lowest; i <= highest; ++i) {
            const double f = double(i) * rate / double(n);
            for (int step = 0; step < 3 && k < 3 && f > g.lockBands[k].highHz; ++step) {
                ++k;
            }
            double p;
            if (g.resetRange.contains(f) || g.kick.contains(f)) {
                p = ph[i];
            } else if (equalHops || g.unlockedAbove.contains(f)) {
                p = ch.unlocked[size_t(i)];
            } else {
                const int pk = ch.peaks[size_t(i)];
                const int prevPk = ch.prevPeaks[size_t(pk)];
                int s = c;
                if (g.channelLockRange.contains(f)) {
                    const int o = m_loudest[size_t(i)];
                    if (o != c && guidance[o]->channelLockRange.contains(f)) {
                        const Channel &other = m_channels[size_t(o)];
                        if (other.prevPeaks[size_t(other.peaks[size_t(i)])] == prevPk) {
                            s = o;
                        }
                    }
                }
                const Channel &src = m_channels[size_t(s)];
                p = src.prevOutPhase[size_t(prevPk)]
                        + (src.unlocked[size_t(pk)] - src.prevOutPhase[size_t(pk)])
                        + g.lockBands[k].lockFactor * (ph[i] - phases[s][pk]);
            }
            out[i] = princarg(p);
        }
    }

    for (int c = 0; c < channels; ++c) {
        Channel &ch = m_channels[size_t(c)];
        for (int i = lowest; i <= highest; ++i) {
            ch.prevInPhase[size_t(i)] = phases[c][i];
            ch.prevOutPhase[size_t(i)] = outPhases[c][i];
        }
    }
}

} // namespace Varnule
