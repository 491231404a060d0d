// Labels the bins of one magnitude spectrum as harmonic, percussive or residual by comparing a
// median over time (per bin) with a median across frequency (per frame). One instance per
// channel; used only on the thread that drives the engine. Everything is allocated at
// construction: classify() never allocates.
#pragma once

#include <memory>
#include <vector>

namespace Varnule {

template <typename T>
class MovingMedian;
template <typename T>
class RingBuffer;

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

private:
    Parameters m_parameters;
    std::vector<std::unique_ptr<MovingMedian<double>>> m_timeFilters; // one per bin
    std::vector<double> m_timeMedians;                                // per bin, this frame
    double *m_working;                                                // frequency medians, binCount
    std::unique_ptr<RingBuffer<double *>> m_delay; // frequency-median arrays still waiting
    std::vector<double> m_sortScratch;             // freqMedianLength sorted values
    std::vector<double> m_historyScratch;          // freqMedianLength values in arrival order

    void filterAcrossFrequency(double *values, int n);
};

} // namespace Varnule
