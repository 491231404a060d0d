#include "finer/GuidedPhaseAdvance.h"

#include "common/Lanes.h"
#include "common/Profiler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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
    , m_binHz(size_t(m_binCount), 0.0)
    , m_lockBins(size_t(std::max(parameters.channels, 0)))
    , m_reported(false)
{
    const size_t bins = size_t(m_binCount);
    for (int i = 0; i < m_binCount; ++i) {
        m_binHz[size_t(i)] = double(i) * parameters.sampleRate / double(parameters.fftSize);
    }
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

using lanes::D2;
using lanes::D4;
using lanes::D8;

constexpr uint64_t signBit = 0x8000000000000000ULL;
constexpr double twoTo52 = 4503599627370496.0;

// princarg of every lane, with exactly the arithmetic of the scalar one: below 2^52, adding and
// taking away 2^52 rounds |q| to the nearest integer, from which the floor is one step away;
// from 2^52 up (and for infinities and NaN) q is its own floor.
template<typename D>
inline __attribute__((always_inline)) void princargLanes(D &out, const D &a)
{
    typedef typename lanes::BitsOf<D>::type U;
    const double y = -2.0 * pi;
    const D x = a + pi;
    const D q = x / y;
    const U qBits = (U)q;
    const D magnitude = (D)(qBits & ~signBit);
    const D rounded = (D)((U)((magnitude + twoTo52) - twoTo52) | (qBits & signBit));
    const U above = (U)(rounded > q);
    const D down = rounded - 1.0;
    const D floorSmall = (D)(((U)down & above) | ((U)rounded & ~above));
    const U small = (U)(magnitude < twoTo52);
    const D fl = (D)(((U)floorSmall & small) | ((U)q & ~small));
    out = (x - y * fl) + pi;
}

// out[i] = princarg(a[i]) for i in [from, to]; out may be a.
template<typename D>
inline __attribute__((always_inline)) void princargRangeLanes(double *out, const double *a,
                                                              int from, int to)
{
    constexpr int w = lanes::count<D>();
    int i = from;
    for (; i + w - 1 <= to; i += w) {
        D v;
        lanes::load(v, a + i);
        princargLanes(v, v);
        lanes::store(out + i, v);
    }
    for (; i <= to; ++i) {
        out[i] = GuidedPhaseAdvance::princarg(a[i]);
    }
}

// The phase each bin from..to would reach advancing on its own, unlocked from any peak.
template<typename D>
inline __attribute__((always_inline)) void
unlockedLanes(double *unlocked, const double *ph, const double *prevIn, const double *prevOut,
              int from, int to, double omega, double ratio)
{
    constexpr int w = lanes::count<D>();
    int i = from;
    D bin;
    for (int k = 0; k < w; ++k) {
        bin[k] = double(i + k);
    }
    for (; i + w - 1 <= to; i += w, bin += double(w)) {
        D p, in, out;
        lanes::load(p, ph + i);
        lanes::load(in, prevIn + i);
        lanes::load(out, prevOut + i);
        const D nominal = bin * omega;
        D deviation = p - (in + nominal);
        princargLanes(deviation, deviation);
        lanes::store(unlocked + i, out + ratio * (nominal + deviation));
    }
    for (; i <= to; ++i) {
        const double expected = prevIn[i] + double(i) * omega;
        const double deviation = GuidedPhaseAdvance::princarg(ph[i] - expected);
        unlocked[i] = prevOut[i] + ratio * (double(i) * omega + deviation);
    }
}

// For each set of up to four lanes (bit k for lane k): the lanes in ascending order, and how
// many there are.
struct PackedLanes
{
    int lane[4];
    int count;
};

constexpr PackedLanes packedLanes[16]
        = {{{0, 0, 0, 0}, 0}, {{0, 0, 0, 0}, 1}, {{1, 0, 0, 0}, 1}, {{0, 1, 0, 0}, 2},
           {{2, 0, 0, 0}, 1}, {{0, 2, 0, 0}, 2}, {{1, 2, 0, 0}, 2}, {{0, 1, 2, 0}, 3},
           {{3, 0, 0, 0}, 1}, {{0, 3, 0, 0}, 2}, {{1, 3, 0, 0}, 2}, {{0, 1, 3, 0}, 3},
           {{2, 3, 0, 0}, 2}, {{0, 2, 3, 0}, 3}, {{1, 2, 3, 0}, 3}, {{0, 1, 2, 3}, 4}};

// Bit k set where lane k is all ones (the lanes are all ones or all zeros).
inline __attribute__((always_inline)) int laneMask(const lanes::U2 &m)
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_movmskpd((D2)m);
#else
    return int(m[0] & 1) | int(m[1] & 1) << 1;
#endif
}

inline __attribute__((always_inline)) int laneMask(const lanes::U4 &m)
{
    const lanes::U2 low = {m[0], m[1]};
    const lanes::U2 high = {m[2], m[3]};
    return laneMask(low) | laneMask(high) << 2;
}

inline __attribute__((always_inline)) int laneMask(const lanes::U8 &m)
{
    const lanes::U4 low = {m[0], m[1], m[2], m[3]};
    const lanes::U4 high = {m[4], m[5], m[6], m[7]};
    return laneMask(low) | laneMask(high) << 4;
}

// Appends to scratch[count...] the peaks among bins from..to, whose neighbourhoods of p bins
// each way all lie inside the search; returns the bin after the last one tested.
template<typename D>
inline __attribute__((always_inline)) int peakLanes(const double *mags, int from, int to, int p,
                                                    int *scratch, int &count)
{
    typedef typename lanes::BitsOf<D>::type U;
    constexpr int w = lanes::count<D>();
    int found = count; // a local count, which the stores into scratch cannot change
    int i = from;
    for (; i + w - 1 <= to; i += w) {
        D m;
        lanes::load(m, mags + i);
        U peak = ~U{};
        for (int d = 1; d <= p; ++d) {
            D below, above;
            lanes::load(below, mags + i - d);
            lanes::load(above, mags + i + d);
            peak &= (U)(m > below) & ~(U)(m < above);
        }
        // the lanes that hold peaks, packed to the front, up to four lanes at a time: all the
        // slots of those lanes are written, which the room left in scratch always allows
        // (count <= i - from)
        constexpr int part = w < 4 ? w : 4;
        const int mask = laneMask(peak);
        for (int q = 0; q < w; q += part) {
            const PackedLanes &packed = packedLanes[(mask >> q) & 15];
            for (int k = 0; k < part; ++k) {
                scratch[found + k] = i + q + packed.lane[k];
            }
            found += packed.count;
        }
    }
    count = found;
    return i;
}

VNA_TARGET_AVX2 void princargRangeAvx2(double *out, const double *a, int from, int to)
{
    princargRangeLanes<D4>(out, a, from, to);
}

VNA_TARGET_AVX2 void unlockedAvx2(double *unlocked, const double *ph, const double *prevIn,
                                  const double *prevOut, int from, int to, double omega,
                                  double ratio)
{
    unlockedLanes<D4>(unlocked, ph, prevIn, prevOut, from, to, omega, ratio);
}

VNA_TARGET_AVX2 int peaksAvx2(const double *mags, int from, int to, int p, int *scratch, int &count)
{
    return peakLanes<D4>(mags, from, to, p, scratch, count);
}

VNA_TARGET_AVX512 void princargRangeAvx512(double *out, const double *a, int from, int to)
{
    princargRangeLanes<D8>(out, a, from, to);
}

VNA_TARGET_AVX512 void unlockedAvx512(double *unlocked, const double *ph, const double *prevIn,
                                      const double *prevOut, int from, int to, double omega,
                                      double ratio)
{
    unlockedLanes<D8>(unlocked, ph, prevIn, prevOut, from, to, omega, ratio);
}

VNA_TARGET_AVX512 int peaksAvx512(const double *mags, int from, int to, int p, int *scratch,
                                  int &count)
{
    return peakLanes<D8>(mags, from, to, p, scratch, count);
}

void princargRange(double *out, const double *a, int from, int to)
{
    if (lanes::useAvx512()) {
        princargRangeAvx512(out, a, from, to);
    } else if (lanes::useAvx2()) {
        princargRangeAvx2(out, a, from, to);
    } else {
        princargRangeLanes<D2>(out, a, from, to);
    }
}

void unlockedPhases(double *unlocked, const double *ph, const double *prevIn, const double *prevOut,
                    int from, int to, double omega, double ratio)
{
    if (lanes::useAvx512()) {
        unlockedAvx512(unlocked, ph, prevIn, prevOut, from, to, omega, ratio);
    } else if (lanes::useAvx2()) {
        unlockedAvx2(unlocked, ph, prevIn, prevOut, from, to, omega, ratio);
    } else {
        unlockedLanes<D2>(unlocked, ph, prevIn, prevOut, from, to, omega, ratio);
    }
}

int innerPeaks(const double *mags, int from, int to, int p, int *scratch, int &count)
{
    if (lanes::useAvx512()) {
        return peaksAvx512(mags, from, to, p, scratch, count);
    }
    return lanes::useAvx2() ? peaksAvx2(mags, from, to, p, scratch, count)
                            : peakLanes<D2>(mags, from, to, p, scratch, count);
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
    const int p = std::max(reach, 0);

    // The peaks, in ascending order, into scratch. Bin i is one when it is louder than each of
    // its p lower neighbours and no quieter than each of its p upper ones, counting only bins
    // inside s..e. Every bin is tested without a branch on the magnitudes, which follow no
    // pattern a branch predictor could learn.
    int count = 0;
    auto testClipped = [&](int i) {
        const double m = mags[i];
        bool peak = true;
        for (int j = std::max(s, i - p); j < i; ++j) {
            peak = peak && m > mags[j];
        }
        for (int j = i + 1, top = std::min(e, i + p); j <= top; ++j) {
            peak = peak && !(m < mags[j]);
        }
        scratch[count] = i;
        count += peak ? 1 : 0;
    };
    // bins whose whole neighbourhood lies inside s..e
    const int innerFrom = s + p;
    const int innerTo = e - p;
    int i = s;
    for (; i <= e && i < innerFrom; ++i) {
        testClipped(i);
    }
    if (i <= innerTo) {
        i = innerPeaks(mags, i, innerTo, p, scratch, count);
    }
    for (; i <= e; ++i) {
        testClipped(i);
    }

    if (count == 0) {
        for (int b = s; b <= e; ++b) {
            map[b] = b;
        }
        return;
    }

    // Each bin to the nearer of the peaks around it, the upper one at equal distance: bins from
    // a peak up to (but not including) the midpoint to the next, rounded up, stay with it.
    std::fill(map + s, map + scratch[0], scratch[0]);
    for (int k = 0; k + 1 < count; ++k) {
        const int below = scratch[k];
        const int above = scratch[k + 1];
        const int middle = (below + above + 1) / 2;
        std::fill(map + below, map + middle, below);
        std::fill(map + middle, map + above, above);
    }
    std::fill(map + scratch[count - 1], map + e + 1, scratch[count - 1]);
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

    // Peaks and the loudest channel are read only by peak-locked bins: with equal hops, or
    // with every bin reset or unlocked, there are none.
    const bool equalHops = (lastInhop == lastOuthop);
    bool anyLocked = false;
    for (int c = 0; c < channels && !anyLocked; ++c) {
        const Guide::Guidance &g = *guidance[c];
        const BinRange free[]
                = {binsOf(g.resetRange), binsOf(g.kick),
                   equalHops ? BinRange{lowest, highest + 1} : binsOf(g.unlockedAbove)};
        anyLocked = firstBinOutside(free, 3, lowest, highest) <= highest;
    }

    for (int c = 0; c < channels && anyLocked; ++c) {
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

    if (channels > 1 && anyLocked) {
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
    } else if (channels == 1) {
        std::fill(m_loudest.begin(), m_loudest.end(), 0);
    }

    const double omega = 2.0 * pi * double(lastInhop) / double(n);
    for (int c = 0; c < channels; ++c) {
        Channel &ch = m_channels[size_t(c)];
        unlockedPhases(ch.unlocked.data(), phases[c], ch.prevInPhase.data(), ch.prevOutPhase.data(),
                       lowest, highest, omega, ratio);
    }

    // The bins of each channel's channel-lock range, for the channels that lock to it.
    for (int c = 0; c < channels; ++c) {
        m_lockBins[size_t(c)] = binsOf(guidance[c]->channelLockRange);
    }

    // The output phases before wrapping first, then wrapped in one pass. The ranges split the
    // bins into runs that take the analysis phase, the unlocked phase or a peak-locked one.
    const double *binHz = m_binHz.data();
    const size_t bytesPerBin = sizeof(double);
    for (int c = 0; c < channels; ++c) {
        Channel &ch = m_channels[size_t(c)];
        const Guide::Guidance &g = *guidance[c];
        const double *ph = phases[c];
        double *out = outPhases[c];
        const BinRange reset = binsOf(g.resetRange);
        const BinRange kick = binsOf(g.kick);
        const BinRange unlocked
                = equalHops ? BinRange{lowest, highest + 1} : binsOf(g.unlockedAbove);
        const BinRange ownLock = m_lockBins[size_t(c)];

        int i = lowest;
        while (i <= highest) {
            // the run from i up to the next edge of any range
            int end = highest + 1;
            for (const BinRange &r : {reset, kick, unlocked}) {
                if (r.from > i && r.from < end) {
                    end = r.from;
                }
                if (r.to > i && r.to < end) {
                    end = r.to;
                }
            }
            const size_t bytes = size_t(end - i) * bytesPerBin;
            if (reset.contains(i) || kick.contains(i)) {
                std::memcpy(out + i, ph + i, bytes);
            } else if (unlocked.contains(i)) {
                std::memcpy(out + i, ch.unlocked.data() + i, bytes);
            } else {
                lockToPeaks(c, i, end - 1, ownLock, g, phases, out, binHz);
            }
            i = end;
        }
        princargRange(out, out, lowest, highest);
    }

    const size_t count = size_t(highest - lowest + 1);
    for (int c = 0; c < channels; ++c) {
        Channel &ch = m_channels[size_t(c)];
        std::memcpy(ch.prevInPhase.data() + lowest, phases[c] + lowest, count * sizeof(double));
        std::memcpy(ch.prevOutPhase.data() + lowest, outPhases[c] + lowest, count * sizeof(double));
    }
}

int GuidedPhaseAdvance::firstBinOutside(const BinRange *ranges, int count, int from, int to)
{
    // each pass moves past the end of a range that holds `from`, or stops
    for (bool moved = true; moved && from <= to;) {
        moved = false;
        for (int k = 0; k < count; ++k) {
            if (ranges[k].contains(from)) {
                from = ranges[k].to;
                moved = true;
            }
        }
    }
    return from;
}

GuidedPhaseAdvance::BinRange GuidedPhaseAdvance::binsOf(const Guide::FreqRange &range) const
{
    // the bins whose centre frequency the range contains (half-open, like the range)
    if (!range.present || !(range.lowHz < range.highHz)) {
        return {0, 0};
    }
    const double *hz = m_binHz.data();
    const int from = int(std::lower_bound(hz, hz + m_binCount, range.lowHz) - hz);
    const int to = int(std::lower_bound(hz, hz + m_binCount, range.highHz) - hz);
    return {from, to};
}

void GuidedPhaseAdvance::lockToPeaks(int c, int from, int to, const BinRange &ownLock,
                                     const Guide::Guidance &g, const double *const *phases,
                                     double *out, const double *binHz) const
{
    const Channel &ch = m_channels[size_t(c)];
    const double *ph = phases[c];
    const int *peaks = ch.peaks.data();
    const int *prevPeaks = ch.prevPeaks.data();
    // the lock band of a bin is the first whose upper edge lies at or above it
    int k = 0;
    const double *prevOut = ch.prevOutPhase.data();
    const double *unlocked = ch.unlocked.data();
    for (int i = from; i <= to;) {
        while (k < 3 && binHz[i] > g.lockBands[k].highHz) {
            ++k;
        }
        // a run of one lock band, wholly inside or wholly outside the channel-lock range
        int end = to + 1;
        if (k < 3) {
            end = int(std::upper_bound(binHz + i, binHz + end, g.lockBands[k].highHz) - binHz);
        }
        const bool locking = ownLock.contains(i);
        const int edge = locking ? ownLock.to : ownLock.from;
        if (edge > i && edge < end) {
            end = edge;
        }
        const double lockFactor = g.lockBands[k].lockFactor;
        if (!locking) {
            for (; i < end; ++i) {
                const int pk = peaks[i];
                const int prevPk = prevPeaks[pk];
                out[i] = prevOut[prevPk] + (unlocked[pk] - prevOut[pk])
                        + lockFactor * (ph[i] - ph[pk]);
            }
            continue;
        }
        for (; i < end; ++i) {
            const int pk = peaks[i];
            const int prevPk = prevPeaks[pk];
            int s = c;
            const int o = m_loudest[size_t(i)];
            if (o != c && m_lockBins[size_t(o)].contains(i)) {
                const Channel &other = m_channels[size_t(o)];
                if (other.prevPeaks[size_t(other.peaks[size_t(i)])] == prevPk) {
                    s = o;
                }
            }
            const Channel &src = m_channels[size_t(s)];
            out[i] = src.prevOutPhase[size_t(prevPk)]
                    + (src.unlocked[size_t(pk)] - src.prevOutPhase[size_t(pk)])
                    + lockFactor * (ph[i] - phases[s][pk]);
        }
    }
}

} // namespace Varnule
