// Phase vocoder for one FFT size and all channels of the finer engine: every bin follows the
// phase evolution of its nearest spectral peak in the previous frame, steered by the guidance
// (resets, unlocked ranges, channel lock, per-band lock factors). One instance per FFT size,
// owned by that size's scale data; engine thread only; advance() never allocates.
#pragma once

#include "common/Log.h"
#include "finer/Guide.h"

#include <vector>

namespace Varnule {

class GuidedPhaseAdvance
{
public:
    struct Parameters
    {
        int fftSize;
        double sampleRate;
        int channels;
        bool singleWindow;
    };

    GuidedPhaseAdvance(const Parameters &parameters, Log log);

    // Per-channel arrays of fftSize / 2 + 1 bins. outPhases is written for the bins of this size's
    // layout range; the others are read only.
    void advance(double *const *outPhases, const double *const *magnitudes,
                 const double *const *phases, const double *const *prevMagnitudes,
                 const Guide::Layout &layout, const Guide::Guidance *const *guidance, int lastInhop,
                 int lastOuthop);

    // Forgets the phase trajectories (previous-peak maps and phase memories become zero).
    void reset();

    // princarg(a): a wrapped into (-pi, pi].
    static double princarg(double a);

    // Peaks of mags over bins s..e with neighbourhood `reach`, then every bin s..e mapped to its
    // nearest peak (ties to the upper one) in `map`. `scratch` holds at least e - s + 1 ints.
    static void findNearestPeaks(const double *mags, int s, int e, int reach, int *map,
                                 int *scratch);

    const std::vector<int> &getPreviousPeaks(int channel) const
    {
        return m_channels[size_t(channel)].prevPeaks;
    }
    const std::vector<int> &getLoudestChannels() const { return m_loudest; }

private:
    struct Channel
    {
        std::vector<int> peaks;
        std::vector<int> prevPeaks;
        std::vector<double> prevInPhase;
        std::vector<double> prevOutPhase;
        std::vector<double> unlocked;
    };

    // Bins from..to-1.
    struct BinRange
    {
        int from;
        int to;
        bool contains(int bin) const { return bin >= from && bin < to; }
    };

    BinRange binsOf(const Guide::FreqRange &range) const;
    // The first bin from..to in none of the ranges; to + 1 when there is none.
    static int firstBinOutside(const BinRange *ranges, int count, int from, int to);
    // Peak-locked output phases (not yet wrapped) of channel c's bins from..to.
    void lockToPeaks(int c, int from, int to, const BinRange &ownLock, const Guide::Guidance &g,
                     const double *const *phases, double *out, const double *binHz) const;

    Parameters m_parameters;
    Log m_log;
    int m_binCount;
    std::vector<Channel> m_channels;
    std::vector<int> m_loudest;
    std::vector<int> m_peakScratch;
    std::vector<double> m_binHz;      // centre frequency of each bin, Hz
    std::vector<BinRange> m_lockBins; // per channel: the bins of its channel-lock range
    bool m_reported;
};

} // namespace Varnule
