// Labels the bins of one magnitude spectrum as harmonic, percussive or residual by comparing a
// median over time (per bin) with a median across frequency (per frame). One instance per
// channel; used only on the thread that drives the engine. Everything is allocated at
// construction: classify() never allocates.
#pragma once

#include <cstddef>

#include "common/RingBuffer.h"
#include "dsp/MovingMedian.h"

#include <memory>
#include <vector>

namespace Varnule {

class BinClassifier
{
public:
    enum Classification { Harmonic = 0, Percussive = 1, Residual = 2 };

    struct Parameters
    {
        int binCount;         // bins classified per frame
        int timeMedianLength; // frames in each bin's median over time
        int timeMedianDelay;  // frames by which the frequency medians lag the time medians
        int freqMedianLength; // bins in the median across frequency
        double harmonicRatio;
        double percussiveRatio;
    };

    explicit BinClassifier(const Parameters &parameters);
    ~BinClassifier();
    BinClassifier(const BinClassifier &) = delete;
    BinClassifier &operator=(const BinClassifier &) = delete;

    // binCount magnitudes in, binCount labels out.
    void classify(const double *magnitudes, Classification *out);

    // Empties every per-bin time median. The delay queue keeps its contents.
    void reset();

    const Parameters &getParameters() const { return m_parameters; }

    // Each bin's median over time as of the last classify().
    const std::vector<double> &getTimeMedians() const { return m_timeMedians; }

private:
    Parameters m_parameters;
    // Per-bin medians over time: the last timeMedianLength values of every bin, one row of
    // binCount values per frame, used as a ring of rows (every bin gets a value in every frame).
    std::vector<double> m_timeHistory;
    int m_timeOldest;                  // row of the oldest values
    int m_timeFill;                    // rows held
    std::vector<double> m_window;      // one window of values being sorted
    std::vector<double> m_timeMedians; // per bin, this frame
    double *m_working;                 // frequency medians, binCount
    MovingMedian<double> m_freqFilter; // across the bins of one frame, for the general case
    std::unique_ptr<RingBuffer<double *>> m_delay; // frequency-median arrays still waiting

    void timeMedians(const double *magnitudes);
    void frequencyMedians(const double *magnitudes);
};

} // namespace Varnule
