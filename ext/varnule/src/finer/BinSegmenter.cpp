#include "finer/BinSegmenter.h"

#include "common/Profiler.h"

#include <algorithm>

namespace Varnule {

BinSegmenter::BinSegmenter(const Parameters &parameters)
    : m_parameters(parameters)
    , m_numbers(size_t(std::max(parameters.binCount, 0)), 0)
    , m_counts{0, 0, 0}
    , m_majority(-1)
{ }

BinSegmenter::~BinSegmenter() = default;

BinSegmenter::Segmentation BinSegmenter::segment(const BinClassifier::Classification *classes)
{
    Profiler profiler("BinSegmenter::segment");

    const int n = m_parameters.binCount;
    const int len = m_parameters.smoothingLength;
    const int w = len / 2;
    int *num = m_numbers.data();

    // class numbers: Harmonic 0, Percussive 1, anything else 2
    auto number = [classes](int i) {
        const int c = int(classes[i]);
        return (c == BinClassifier::Harmonic || c == BinClassifier::Percussive) ? c : 2;
    };

    // The majority over the last `len` class numbers, a window that slides along frequency and
    // leaves its result `w` bins behind; the value that leaves the window is the one that
    // entered it `len` steps before (its number is taken from the labels again, since the
    // smoothed numbers overwrite the places behind the window).
    // The counts and the majority live in locals while the window slides: the stores into the
    // smoothed numbers could otherwise alias them, and each step would read them from memory.
    int counts[3] = {0, 0, 0};
    int majority = m_majority;

    auto recompute = [&counts, &majority]() {
        int best = 0;
        for (int k = 1; k < 3; ++k) {
            if (counts[k] > counts[best]) {
                best = k;
            }
        }
        majority = best;
    };

    for (int k = 0; k < n + w; ++k) {
        if (k < n) {
            const int v = number(k);
            if (k >= len) {
                --counts[number(k - len)];
            }
            ++counts[v];
            if (majority >= 0
                && (counts[v] > counts[majority]
                    || (counts[v] == counts[majority] && v < majority))) {
                majority = v;
            }
        } else if (k >= len) {
            const int old = number(k - len);
            --counts[old];
            if (old == majority) {
                majority = -1;
            }
        }
        if (k - w >= 0) {
            if (majority < 0) {
                recompute();
            }
            num[k - w] = majority;
        }
    }

    std::copy(counts, counts + 3, m_counts);
    m_majority = majority;

    const double rate = m_parameters.sampleRate;
    const double nyquist = rate / 2.0;
    auto freq = [&](int bin) {
        return double(bin) * rate / double(m_parameters.fftSize);
    };

    Segmentation s;
    s.lowPercussiveEdge = 0.0;
    s.highPercussiveEdge = nyquist;
    s.residualEdge = nyquist;

    if (n > 1) {
        int first = -1;
        for (int i = 1; i < n; ++i) {
            if (num[i] != 1) {
                first = i;
                break;
            }
        }
        if (first < 0 || (first == 1 && num[0] != 1)) {
            s.lowPercussiveEdge = 0.0;
        } else {
            s.lowPercussiveEdge = freq(first);
        }

        bool inRun = false;
        bool stopped = false;
        for (int b = n - 1; b >= 1; --b) {
            if (!inRun) {
                if (num[b] == 2) {
                    continue;
                }
                s.residualEdge = s.highPercussiveEdge = freq(b);
                if (num[b] == 0) {
                    stopped = true;
                    break;
                }
                inRun = true;
            } else if (num[b] != 1) {
                s.highPercussiveEdge = freq(b);
                stopped = true;
                break;
            }
        }
        if (!stopped) {
            s.highPercussiveEdge = nyquist;
        }
        if (s.highPercussiveEdge == nyquist && s.residualEdge < nyquist) {
            s.highPercussiveEdge = 0.0;
        }
    } else if (n == 1) {
        // a single bin: nothing to scan; the edges stay at Nyquist
        s.lowPercussiveEdge = 0.0;
    }

    return s;
}

} // namespace Varnule
