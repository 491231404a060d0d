// Per-hop guidance for the finer engine: which FFT size resynthesises which band, how strongly
// phases lock to spectral peaks, and where phases are reset, left unlocked or locked across
// channels. One guide per engine, shared by its channels; it holds no per-hop state of its own
// (each channel's Guidance carries over from hop to hop). Engine thread only.
#pragma once

#include "common/Log.h"
#include "finer/BinSegmenter.h"

namespace Varnule {

class Guide
{
public:
    struct FreqRange
    {
        bool present = false;
        double lowHz = 0.0;
        double highHz = 0.0;
        // half-open: lowHz <= f < highHz
        bool contains(double f) const { return present && f >= lowHz && f < highHz; }
    };

    struct ScaleBand
    {
        int fftSize = 0;
        double lowHz = 0.0;
        double highHz = 0.0;
    };

    struct LockBand
    {
        int reach = 0;           // peak neighbourhood, bins
        double lockFactor = 1.0; // how much of the analysed phase offset from the peak is kept
        double lowHz = 0.0;
        double highHz = 0.0;
    };

    struct Guidance
    {
        ScaleBand scaleBands[3];
        int scaleBandCount = 0;
        LockBand lockBands[4];
        int lockBandCount = 0;
        FreqRange kick;             // an onset in this hop: phases reset there
        FreqRange preKick;          // an onset expected in the next hop
        FreqRange unlockedAbove;    // bins that advance unlocked from any peak
        FreqRange resetRange;       // bins that take their analysis phase
        FreqRange channelLockRange; // bins that may follow the loudest channel
    };

    // The widest range one FFT size may ever analyse or resynthesise.
    struct ScaleRange
    {
        int fftSize = 0;
        double lowHz = 0.0;
        double highHz = 0.0;
        int lowBin = 0;
        int highBin = 0;
    };

    struct Layout
    {
        int longFft = 0;
        int shortFft = 0;
        int classifyFft = 0;
        ScaleRange ranges[3];
        int rangeCount = 0;
        // The range of that FFT size (the first range when the size has none).
        const ScaleRange &rangeFor(int fftSize) const
        {
            for (int i = 0; i < rangeCount; ++i) {
                if (ranges[i].fftSize == fftSize) {
                    return ranges[i];
                }
            }
            return ranges[0];
        }
    };

    Guide(double sampleRate, bool singleWindow, Log log);

    // The classification FFT size for a rate: rate / 32 rounded up to a power of two.
    static int classificationSizeFor(double sampleRate);

    const Layout &getLayout() const { return m_layout; }
    bool isSingleWindow() const { return m_singleWindow; }

    // Factor (at most 1) by which the output hops shrink for classification sizes below 2048,
    // so that every window still overlaps the next one as at 44.1 and 48 kHz.
    double getHopScale() const { return m_hopScale; }
    // Output hops above this leave the shortest FFT size without a band.
    int getLongHopThreshold() const { return m_longHopThreshold; }

    double lowerSplitMin() const { return m_lowerSplitMin; }
    double lowerSplitDefault() const { return m_lowerSplitDefault; }
    double lowerSplitMax() const { return m_lowerSplitMax; }
    double upperSplitMin() const { return m_upperSplitMin; }
    double upperSplitDefault() const { return m_upperSplitDefault; }
    double upperSplitMax() const { return m_upperSplitMax; }

    // The magnitudes are classification-size spectra (classifyFft / 2 + 1 values each).
    void updateGuidance(double ratio, int lastOuthop, const double *magnitudes,
                        const double *prevMagnitudes, const double *readaheadMagnitudes,
                        const BinSegmenter::Segmentation &segmentation,
                        const BinSegmenter::Segmentation &prevSegmentation,
                        const BinSegmenter::Segmentation &nextSegmentation, double meanMagnitude,
                        int unityCount, bool realtime, bool tighterChannelLock,
                        Guidance &guidance) const;

    // Moves f by at most three bins down the slope of the magnitudes towards a valley.
    double descendToValley(double f, const double *magnitudes) const;

    // Mean classification magnitude below which a hop counts as silent: only what is silence to
    // any listener (a tone at -60 dBFS already has a mean near 4e-7, and must not lose its
    // phase continuity).
    static constexpr double silenceThreshold = 1.0e-12;

private:
    double m_sampleRate;
    bool m_singleWindow;
    Log m_log;
    Layout m_layout;
    double m_lowerSplitMin;
    double m_lowerSplitDefault;
    double m_lowerSplitMax;
    double m_upperSplitMin;
    double m_upperSplitDefault;
    double m_upperSplitMax;
    double m_hopScale;
    int m_longHopThreshold; // frames
};

} // namespace Varnule
