/*
 * Decides for each hop where one FFT size hands over to the next, how strongly bins follow their
 * peaks and which bins restart from their analysis phase. The constructor derives sizes, widest
 * ranges and split limits from the rate. updateGuidance() clears the previous flags, settles
 * silent hops and those with a positive unityCount early, and otherwise places the onset, unlocked
 * and reset ranges before it moves the splits. A channel must pass the same Guidance on successive
 * hops, since its old splits and reset range are the starting point for the new ones.
 */
#include "finer/Guide.h"

#include "common/Profiler.h"

#include <algorithm>
#include <cmath>

namespace Varnule {

int Guide::classificationSizeFor(double sampleRate)
{
    // 44100 Hz wants 1379 and gets 2048; 32000 Hz wants 1000 and gets 1024.
    const double wanted = std::ceil(sampleRate / 32.0);
    int c = 1;
    while (double(c) < wanted) {
        c *= 2;
    }
    return c;
}

Guide::Guide(double sampleRate, bool singleWindow, Log log)
    : m_sampleRate(sampleRate)
    , m_singleWindow(singleWindow)
    , m_log(log)
{
    m_log.log(1, "Guide: rate and single-window mode", sampleRate, singleWindow ? 1.0 : 0.0);

    const int c = classificationSizeFor(sampleRate);
    m_log.log(1, "Guide: classification FFT size", c);

    const double nyquist = sampleRate / 2.0;

    // The hop sizes are laid out for a classification size of 2048; smaller sizes (rates up to
    // 32 kHz) scale them down with the windows.
    m_hopScale = std::min(1.0, double(c) / 2048.0);
    // At 32 kHz the scale is 0.5 and the threshold 128; at 44.1 kHz it is the full 256.
    m_longHopThreshold = int(std::lround(256.0 * m_hopScale));

    auto range = [&](int fftSize, double lowHz, double highHz) {
        ScaleRange r;
        r.fftSize = fftSize;
        r.lowHz = lowHz;
        r.highHz = highHz;
        // Rounded outwards so the range covers both edges: at 48 kHz, 1100 Hz in a 4096 FFT is
        // 93.87, giving a high bin of 94.
        r.lowBin = int(std::floor(double(fftSize) * lowHz / sampleRate));
        r.highBin = int(std::ceil(double(fftSize) * highHz / sampleRate));
        return r;
    };

    m_layout.classifyFft = c;
    if (singleWindow) {
        m_layout.longFft = c;
        m_layout.shortFft = c;
        m_layout.rangeCount = 1;
        m_layout.ranges[0] = range(c, 0.0, nyquist);
        m_lowerSplitMin = m_lowerSplitDefault = m_lowerSplitMax = nyquist;
        m_upperSplitMin = m_upperSplitDefault = m_upperSplitMax = nyquist;
    } else {
        m_layout.longFft = c * 2;
        m_layout.shortFft = std::max(c / 2, 1);
        m_layout.rangeCount = 3;
        // Same order as the scale bands, because the phase advance uses a band's index to pick its
        // range. The long range ends at the highest lower split and the short one starts at the
        // lowest upper split, so no allowed split leaves a size without the bins it needs.
        m_layout.ranges[0] = range(c * 2, 0.0, 1100.0);
        m_layout.ranges[1] = range(c, 0.0, nyquist);
        m_layout.ranges[2] = range(m_layout.shortFft, 4000.0, nyquist);
        m_lowerSplitMin = 500.0;
        m_lowerSplitDefault = 700.0;
        m_lowerSplitMax = 1100.0;
        m_upperSplitMin = 4000.0;
        m_upperSplitDefault = 4800.0;
        m_upperSplitMax = 7000.0;
    }
}

double Guide::descendToValley(double f, const double *magnitudes) const
{
    const double nyquist = m_sampleRate / 2.0;
    // An edge at either end marks an empty or full band, not a split to be moved.
    if (f == 0.0 || f == nyquist) {
        return f;
    }
    const int c = m_layout.classifyFft;
    int b = int(std::lround(f * double(c) / m_sampleRate));
    b = std::max(0, std::min(b, c / 2));
    // Upwards is tried first, and only a strictly quieter neighbour is taken, so a flat stretch
    // stops the walk. Even without a step the result is a bin centre: 700 Hz at 48 kHz with 2048
    // becomes bin 30, 703.125 Hz.
    for (int i = 0; i < 3; ++i) {
        if (b < c / 2 && magnitudes[b] > magnitudes[b + 1]) {
            ++b;
        } else if (b > 0 && magnitudes[b] > magnitudes[b - 1]) {
            --b;
        } else {
            break;
        }
    }
    return double(b) * m_sampleRate / double(c);
}

void Guide::updateGuidance(double ratio, int lastOuthop, const double *magnitudes,
                           const double *prevMagnitudes, const double *readaheadMagnitudes,
                           const BinSegmenter::Segmentation &segmentation,
                           const BinSegmenter::Segmentation &prevSegmentation,
                           const BinSegmenter::Segmentation &nextSegmentation, double meanMagnitude,
                           int unityCount, bool realtime, bool tighterChannelLock,
                           Guidance &guidance) const
{
    Profiler profiler("Guide::updateGuidance");

    const double nyquist = m_sampleRate / 2.0;
    const int c = m_layout.classifyFft;
    // Zero at ratio 1, where every lock factor is then 1; a third at ratio 2 and 1 at ratio 4.
    const double q = (ratio + 2.0) / 3.0 - 1.0;

    guidance.kick.present = false;
    guidance.preKick.present = false;
    guidance.unlockedAbove.present = false;
    guidance.channelLockRange.present = false;
    // Read before the flag is cleared. The old edges stay in place, and the realtime branch below
    // widens them.
    const bool hadResetRange = guidance.resetRange.present;
    guidance.resetRange.present = false;

    if (!m_singleWindow) {
        guidance.scaleBandCount = 3;
        guidance.scaleBands[0].fftSize = m_layout.longFft;
        guidance.scaleBands[1].fftSize = m_layout.classifyFft;
        guidance.scaleBands[2].fftSize = m_layout.shortFft;
        guidance.lockBands[3].highHz = nyquist;
        guidance.lockBandCount = 4;
    } else {
        guidance.scaleBandCount = 1;
        guidance.scaleBands[0] = {c, 0.0, nyquist};
        guidance.lockBandCount = 3;
        guidance.lockBands[0] = {1, 1.0 + q * 1200.0 / 10000.0, 0.0, 1600.0};
        guidance.lockBands[1] = {2, 1.0 + q * 4800.0 / 10000.0, 1600.0, 7000.0};
        guidance.lockBands[2] = {lastOuthop > m_longHopThreshold ? 4 : 5, 1.0 + q, 7000.0, nyquist};
    }

    // Gives the whole spectrum to the classification size and resets every bin. The other two
    // bands are kept but empty, at 0 and at nyquist.
    auto fullReset = [&]() {
        if (!m_singleWindow) {
            guidance.scaleBands[0] = {m_layout.longFft, 0.0, 0.0};
            guidance.scaleBands[1] = {m_layout.classifyFft, 0.0, nyquist};
            guidance.scaleBands[2] = {m_layout.shortFft, nyquist, nyquist};
        }
        guidance.resetRange = {true, 0.0, nyquist};
    };

    if (meanMagnitude < silenceThreshold) {
        fullReset();
        return;
    }

    if (unityCount > 0) {
        if (!realtime) {
            fullReset();
            return;
        }
        if (!m_singleWindow) {
            guidance.scaleBands[0] = {m_layout.longFft, 0.0, m_lowerSplitMin};
            guidance.scaleBands[1] = {m_layout.classifyFft, m_lowerSplitMin, m_upperSplitMin};
            guidance.scaleBands[2] = {m_layout.shortFft, m_upperSplitMin, nyquist};
        }
        FreqRange &r = guidance.resetRange;
        if (!hadResetRange) {
            r.lowHz = 16000.0;
            r.highHz = nyquist;
        } else {
            // The reset spreads down hop by hop, 16000, 14400, 12960 Hz and so on, rather than all
            // at once. Once it falls below the residual edge it drops straight to the percussive
            // edge if that is lower. A range that already starts at 0, as after a silent hop,
            // stays there.
            r.lowHz *= 0.9;
            r.highHz *= 1.1;
            if (r.lowHz < segmentation.residualEdge) {
                r.lowHz = std::min(r.lowHz, segmentation.highPercussiveEdge);
            }
            if (r.highHz > 16000.0) {
                r.highHz = nyquist;
            }
            if (r.lowHz < 100.0) {
                r.lowHz = 0.0;
            }
        }
        r.present = true;
        return;
    }

    guidance.channelLockRange = {true, 0.0, tighterChannelLock ? nyquist : 600.0};

    if (!m_singleWindow) {
        const int m = int(std::lround(double(c) * 200.0 / m_sampleRate));
        auto sum = [m](const double *mags) {
            double s = 0.0;
            for (int i = 1; i <= m; ++i) {
                s += mags[i];
            }
            return s;
        };
        // A kick needs the low percussive run to have just appeared and the magnitudes up to about
        // 200 Hz, without bin 0, to have grown by more than 1.4 times. At 48 kHz the sum takes
        // bins 1 to 9.
        if (segmentation.lowPercussiveEdge > 40.0 && prevSegmentation.lowPercussiveEdge < 40.0
            && m > 0) {
            const double now = sum(magnitudes);
            if (now > 0.01 && now > 1.4 * sum(prevMagnitudes)) {
                guidance.kick = {true, 0.0, segmentation.lowPercussiveEdge};
            }
        }
        // The same test one hop ahead, with this hop as the earlier one; a kick in this hop rules
        // it out.
        if (!guidance.kick.present && nextSegmentation.lowPercussiveEdge > 40.0
            && segmentation.lowPercussiveEdge < 40.0 && m > 0) {
            const double ahead = sum(readaheadMagnitudes);
            if (ahead > 0.01 && ahead > 1.4 * sum(magnitudes)) {
                guidance.preKick = {true, 0.0, nextSegmentation.lowPercussiveEdge};
            }
        }
    }

    if (segmentation.highPercussiveEdge < segmentation.residualEdge) {
        guidance.unlockedAbove = {true, segmentation.highPercussiveEdge, segmentation.residualEdge};
    }

    // Resets only on the hop where the gap between the edges grows past 4000 Hz. Edges of 3000 and
    // 8000 after 5000 and 8000 qualify; if the gap stays wide, the next hop does not reset again.
    // The next hop's edges can only widen the range.
    if (segmentation.highPercussiveEdge + 4000.0 < segmentation.residualEdge
        && prevSegmentation.residualEdge < prevSegmentation.highPercussiveEdge + 4000.0) {
        double low = std::min(segmentation.highPercussiveEdge, nextSegmentation.highPercussiveEdge);
        const double high = std::max(segmentation.residualEdge, nextSegmentation.residualEdge);
        if (low < 200.0) {
            low = 0.0;
        }
        guidance.resetRange = {true, low, high};
    }

    if (!m_singleWindow) {
        // Starts from the split of the last hop, so it can follow a moving valley by three bins
        // per hop. Both old edges must be read before the bands are rewritten below. An edge of 0,
        // from a new Guidance or a full reset, falls outside the limits and gives the default.
        double lower = descendToValley(guidance.scaleBands[0].highHz, magnitudes);
        if (lower > m_lowerSplitMax || lower < m_lowerSplitMin) {
            lower = m_lowerSplitDefault;
        }
        double higher = descendToValley(guidance.scaleBands[1].highHz, magnitudes);
        if (higher > m_upperSplitMax || higher < m_upperSplitMin) {
            higher = m_upperSplitDefault;
        }

        guidance.scaleBands[0] = {m_layout.longFft, 0.0, lower};
        guidance.scaleBands[1] = {m_layout.classifyFft, lower, higher};
        guidance.scaleBands[2] = {m_layout.shortFft, higher, nyquist};
        // The classification size takes over the top, leaving the short band empty.
        if (lastOuthop > m_longHopThreshold) {
            guidance.scaleBands[1].highHz = nyquist;
            guidance.scaleBands[2] = {m_layout.shortFft, nyquist, nyquist};
        }

        const double mid = std::max(lower, 1600.0);
        // The factors move away from 1 with frequency: at ratio 4 they are 1.03, 1.16, 1.48 and 2.
        guidance.lockBands[0] = {1, 1.0 + q * 300.0 / 10000.0, 0.0, lower};
        guidance.lockBands[1] = {2, 1.0 + q * 1600.0 / 10000.0, lower, mid};
        guidance.lockBands[2] = {3, 1.0 + q * 4800.0 / 10000.0, mid, higher};
        guidance.lockBands[3] = {lastOuthop > m_longHopThreshold ? 3 : 4, 1.0 + q, higher, nyquist};
    }

    if (ratio > 2.0) {
        FreqRange &lock = guidance.channelLockRange;
        // Long stretches lock fewer bins across channels and unlock more: at ratio 4 a 600 Hz
        // limit falls to 300 and the unlocked range starts at 11200 Hz or lower. The floor of 100
        // Hz keeps the lock range from vanishing.
        lock.highHz = std::max(100.0, lock.highHz - (ratio - 2.0) * 150.0);
        const double u = std::max(lock.highHz, 12000.0 - (ratio - 2.0) * 400.0);
        FreqRange &unlocked = guidance.unlockedAbove;
        unlocked.lowHz = unlocked.present ? std::min(u, unlocked.lowHz) : u;
        unlocked.highHz = nyquist;
        unlocked.present = true;
    }
}

} // namespace Varnule
