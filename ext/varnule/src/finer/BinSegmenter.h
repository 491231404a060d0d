// Smooths the classifier's labels along frequency with a majority filter and reduces them to
// three edge frequencies. One instance per channel, engine thread only; segment() never
// allocates.
#pragma once

#include <cstddef>

#include "finer/BinClassifier.h"

#include <memory>
#include <vector>

namespace Varnule {

class BinSegmenter
{
public:
    struct Parameters
    {
        int fftSize;         // the classification FFT size
        int binCount;        // bins labelled per frame
        double sampleRate;   // Hz
        int smoothingLength; // bins in the majority filter
    };

    struct Segmentation
    {
        double lowPercussiveEdge = 0.0;  // Hz: top of a percussive run from the lowest bins
        double highPercussiveEdge = 0.0; // Hz: bottom of the highest percussive run
        double residualEdge = 0.0;       // Hz: above this only residual bins remain
    };

    explicit BinSegmenter(const Parameters &parameters);
    ~BinSegmenter();
    BinSegmenter(const BinSegmenter &) = delete;
    BinSegmenter &operator=(const BinSegmenter &) = delete;

    Segmentation segment(const BinClassifier::Classification *classes);

private:
    Parameters m_parameters;
    std::vector<int> m_numbers; // smoothed class number per bin
    int m_counts[3];
    int m_majority; // -1 when it must be recomputed; carried over between calls
};

} // namespace Varnule
