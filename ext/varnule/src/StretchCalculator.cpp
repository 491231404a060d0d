/*
 * Works out output increments in two independent ways. The chunk-by-chunk path compares the output
 * position reached so far with the ideal one and nudges each increment to close the gap, so its
 * calls must follow the order of the audio and depend on counters that a reset clears. The offline
 * path takes the onset values of a whole pass, smooths them, picks hard and soft peaks, pins peaks
 * and key frames to output positions and shares the output out between them. It neither reads nor
 * moves the running counters. In both, a negative increment marks a phase reset and its magnitude
 * is still the advance.
 */
#include "StretchCalculator.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Varnule {

namespace {
// An onset value above this (and rising by 10 %) is a transient candidate.
constexpr float TransientThreshold = 0.35f;
// Farther than this from the ideal position, a transient would make the drift worse.
constexpr int64_t MaxTransientDivergence = 1000;
} // namespace

StretchCalculator::StretchCalculator(size_t sampleRate, size_t inputIncrement, bool useHardPeaks,
                                     Log log)
    : m_sampleRate(sampleRate)
    , m_increment(inputIncrement)
    , m_prevDf(0.f)
    , m_prevRatio(1.0)
    , m_prevTimeRatio(1.0)
    , m_justReset(true)
    , m_transientAmnesty(0)
    , m_useHardPeaks(useHardPeaks)
    , m_inFrameCounter(0)
    , m_frameCheckpoint(0, 0)
    , m_outFrameCounter(0.0)
    , m_log(log)
{
    m_log.log(2, "StretchCalculator: useHardPeaks", useHardPeaks ? 1.0 : 0.0);
}

StretchCalculator::~StretchCalculator() { }

// Returns the running state to its constructed values and also drops the key-frame map, which must
// be set again before the next offline plan. The sample rate, default increment and hard-peak
// setting stay.
void StretchCalculator::reset()
{
    m_prevDf = 0.f;
    m_inFrameCounter = 0;
    m_frameCheckpoint = std::make_pair(int64_t(0), int64_t(0));
    m_outFrameCounter = 0.0;
    m_prevRatio = 1.0;
    m_prevTimeRatio = 1.0;
    m_transientAmnesty = 0;
    m_keyFrameMap.clear();
    m_justReset = true;
}

int StretchCalculator::calculateSingle(double timeRatio, double effectivePitchRatio, float df,
                                       size_t inIncrement, size_t analysisWindowSize,
                                       size_t synthesisWindowSize, bool alignFrameStarts)
{
    // Dividing by the effective pitch ratio gives the hop before resampling. Time ratio 1.5 with
    // effective pitch ratio 0.5 gives 3, so an input hop of 256 becomes 768, which resampling
    // brings back to 384, that is 256 x 1.5.
    const double ratio = timeRatio / effectivePitchRatio;
    const int increment = int(inIncrement == 0 ? m_increment : inIncrement);
    const int outIncrement = int(lrint(double(increment) * ratio));

    // On a ratio change the ideal position continues from here, at the new ratio, rather than
    // being recomputed from the start at the new ratio (which would jump).
    if (m_justReset) {
        // The previous ratio of 1.0 is only an initial value here, not one that a chunk has used,
        // so the first chunk takes no checkpoint.
        m_justReset = false;
    } else if (ratio != m_prevRatio) {
        m_log.log(2, "StretchCalculator: ratio changed from and to", m_prevRatio, ratio);
        // The stretch since the last checkpoint was played at the old time ratio, so that ratio
        // closes it. With 1000 frames consumed at ratio 2 the checkpoint becomes (1000, 2000), and
        // at a new ratio of 1 input frame 1256 belongs at 2256.
        m_frameCheckpoint.second = int64_t(
                std::round(double(m_inFrameCounter - m_frameCheckpoint.first) * m_prevTimeRatio
                           + double(m_frameCheckpoint.second)));
        m_frameCheckpoint.first = m_inFrameCounter;
    }
    m_prevRatio = ratio;
    m_prevTimeRatio = timeRatio;

    // The level is tested before the message is built, so the string stream costs nothing on
    // chunks that are not traced.
    if (m_log.getDebugLevel() >= 3) {
        std::ostringstream os;
        os << "StretchCalculator::calculateSingle: timeRatio = " << timeRatio
           << ", effectivePitchRatio = " << effectivePitchRatio << " (that's 1.0 / "
           << (1.0 / effectivePitchRatio) << "), ratio = " << ratio << ", df = " << df
           << ", inIncrement = " << inIncrement << ", default outIncrement = " << outIncrement
           << ", analysisWindowSize = " << analysisWindowSize
           << ", synthesisWindowSize = " << synthesisWindowSize << "\n"
           << "inFrameCounter = " << m_inFrameCounter << ", outFrameCounter = " << m_outFrameCounter
           << "\n"
           << "The next sample out is input sample " << m_inFrameCounter << "\n";
        m_log.log(3, os.str().c_str());
    }

    int64_t intended;
    int64_t projected;
    if (alignFrameStarts) {
        // Both positions are in output frames at the input rate, which is why the time ratio is
        // used and not the effective ratio.
        intended = int64_t(std::round(double(m_inFrameCounter - m_frameCheckpoint.first) * timeRatio
                                      + double(m_frameCheckpoint.second)));
        projected = int64_t(std::round(m_outFrameCounter));
    } else {
        // Compares the points a quarter window into each frame. The synthesis quarter is counted
        // before resampling, so it is multiplied by the effective pitch ratio to put it on the
        // same scale as the output counter.
        intended = int64_t(std::round(
                double(m_inFrameCounter + int64_t(analysisWindowSize / 4) - m_frameCheckpoint.first)
                        * timeRatio
                + double(m_frameCheckpoint.second)));
        projected = int64_t(std::round(m_outFrameCounter
                                       + double(synthesisWindowSize / 4) * effectivePitchRatio));
    }
    // Positive when the output is ahead of its ideal position, negative when it lags.
    const int64_t divergence = projected - intended;
    m_log.log(3, "for current frame + quarter frame: intended vs projected", double(intended),
              double(projected));
    m_log.log(3, "divergence", double(divergence));

    bool isTransient = false;
    // Both tests are strict. After 0.40 a value of 0.42 is no candidate, since it must pass 0.44,
    // while 0.50 is. A level that merely stays high therefore does not trigger again.
    if (m_useHardPeaks && df > m_prevDf * 1.1f && df > TransientThreshold) {
        if (std::llabs(divergence) <= MaxTransientDivergence) {
            isTransient = true;
        } else {
            m_log.log(2,
                      "StretchCalculator::calculateSingle: transient, but we're not permitting it "
                      "because the divergence is too great",
                      double(divergence));
        }
    }
    m_log.log(3, "df and prevDf", double(df), double(m_prevDf));
    // Stored whether or not the candidate was accepted, so the next chunk is compared with its
    // direct neighbour.
    m_prevDf = df;

    // A transient inside the amnesty is dropped without extending it, and the count falls by one
    // per chunk whatever the onset value. A count of 9 thus covers the nine chunks after the
    // accepted transient.
    if (m_transientAmnesty > 0) {
        if (isTransient) {
            m_log.log(2,
                      "StretchCalculator::calculateSingle: transient, but we have an amnesty: df "
                      "and threshold",
                      double(df), 0.35);
            isTransient = false;
        }
        --m_transientAmnesty;
    } else if (isTransient) {
        m_log.log(2, "StretchCalculator::calculateSingle: transient: df and threshold", double(df),
                  0.35);
        // About 50 ms, in chunks; ceil of a floating-point quotient (9 at 44100 Hz, 256).
        m_transientAmnesty
                = int(lrint(std::ceil(double(m_sampleRate) / (20.0 * double(increment)))));
    }

    int result;
    if (isTransient) {
        // No stretching across the transient itself.
        m_log.log(2, "StretchCalculator::calculateSingle: returning isTransient and outIncrement",
                  1.0, double(increment));
        // The magnitude is the input hop, which is a one-to-one advance before resampling. The
        // drift this causes shows up in the divergence of later chunks and is recovered there.
        result = -increment;
    } else {
        const double absDivergence = std::fabs(double(divergence));
        // Chunks per second, 172.27 at 44100 Hz with a hop of 256. It turns the recovery times
        // below into numbers of chunks.
        const double perChunk = double(m_sampleRate) / double(increment);
        double recovery;
        int level = 2;
        if (absDivergence > 1000.0) {
            // Aims to absorb the drift over a tenth of a second: 2000 frames over 17.2 chunks is
            // about 116 frames in this chunk.
            recovery = double(divergence) / (perChunk / 10.0);
        } else if (absDivergence > 100.0) {
            // Half that time for a moderate drift: 500 frames over 8.6 chunks is about 58.
            recovery = double(divergence) / (perChunk / 20.0);
        } else {
            // A small drift loses a quarter per chunk, whatever the sample rate. A divergence of
            // 40 turns an increment of 384 into 374.
            recovery = double(divergence) / 4.0;
            if (divergence == 0) {
                level = 3;
            }
        }
        // Subtracted because an output that is ahead has to advance less; a negative recovery
        // lengthens the increment.
        int incr = int(lrint(double(outIncrement) - recovery));
        m_log.log(level, "divergence and recovery", double(divergence), recovery);
        m_log.log(level, "outIncrement and adjusted incr", double(outIncrement), double(incr));

        // Limits the correction to between 0.3 and 2 times the nominal increment. For a hop of 256
        // at ratio 1.5 that is 115 to 768. What the clamp withholds is not lost, because the
        // counters record the real advance and the next divergence still contains it.
        const int minIncr = int(lrint(double(increment) * ratio * 0.3));
        const int maxIncr = int(lrint(double(increment) * ratio * 2.0));
        if (incr < minIncr) {
            incr = minIncr;
        } else if (incr > maxIncr) {
            incr = maxIncr;
        }
        m_log.log(level, "clamped into", double(minIncr), double(maxIncr));
        m_log.log(level, "giving incr", double(incr));

        // With a positive ratio the lower bound is already zero or more. A negative value must not
        // be returned from this branch, since the sign would be read as a transient.
        if (incr < 0) {
            m_log.log(0, "WARNING: internal error: incr < 0 in calculateSingle");
            incr = 0;
        }
        m_log.log(2, "StretchCalculator::calculateSingle: returning isTransient and outIncrement",
                  0.0, double(incr));
        result = incr;
    }

    m_inFrameCounter += int64_t(inIncrement);
    // The absolute value removes the transient flag, and the pitch ratio converts to frames at the
    // input rate. Keeping the counter in floating point preserves the fractions from one chunk to
    // the next.
    m_outFrameCounter += effectivePitchRatio * double(std::abs(result));
    return result;
}

// Keeps its own copy, replacing any earlier map. Entries are checked only when a plan is
// calculated, since the chunk count and output length are not known before then.
void StretchCalculator::setKeyFrameMap(const std::map<size_t, size_t> &mapping)
{
    m_keyFrameMap = mapping;
}

std::vector<float> StretchCalculator::smoothDF(const std::vector<float> &df) const
{
    // Each value becomes the mean of itself and its neighbours (two values at either end).
    std::vector<float> smoothed(df.size());
    // Reads only the unsmoothed input, so earlier results do not feed into later ones. The values
    // 0, 0.9, 0 become 0.45, 0.3, 0.45.
    for (size_t i = 0; i < df.size(); ++i) {
        float total = df[i];
        int count = 1;
        if (i > 0) {
            total += df[i - 1];
            ++count;
        }
        if (i + 1 < df.size()) {
            total += df[i + 1];
            ++count;
        }
        smoothed[i] = total / float(count);
    }
    return smoothed;
}

// Finds hard peaks by how steeply the smoothed curve rises and soft peaks by how far it stands
// above its surroundings, then merges the two. Both lists are built in ascending chunk order,
// which the merge relies on.
std::vector<StretchCalculator::Peak> StretchCalculator::findPeaks(const std::vector<float> &df,
                                                                  const std::vector<float> &raw)
{
    const size_t n = df.size();
    const size_t increment = std::max<size_t>(m_increment, 1);
    // Roughly 50 ms in chunks, rounded to nearest, whereas the chunk-by-chunk path rounds up: at
    // 48000 Hz with a hop of 256 the quotient 9.375 gives 9 here and 10 there.
    const size_t hardPeakAmnesty
            = size_t(std::max(0L, lrint(double(m_sampleRate) / double(increment * 20))));

    std::vector<size_t> hardPeaks;
    if (m_useHardPeaks) {
        bool any = false;
        size_t prevHardPeak = 0;
        // Starts at 1 because each test looks at the preceding chunk, so chunk 0 is never a hard
        // peak.
        for (size_t k = 1; k < n; ++k) {
            // A candidate must reach 0.22 and exceed its predecessor by more than 10 %. The tests
            // that follow assume this has been met.
            if (df[k] < 0.1f || !(df[k] > df[k - 1] * 1.1f) || df[k] < 0.22f) {
                continue;
            }
            if (any && k < prevHardPeak + hardPeakAmnesty) {
                continue;
            }
            bool hard = false;
            if (df[k] > 0.4f) {
                m_log.log(2, "hard peak, df > absolute 0.4: chunk and df", double(k),
                          double(df[k]));
                hard = true;
            } else if (df[k] > df[k - 1] * 1.4f) {
                m_log.log(2, "hard peak, single rise of 40%: chunk and df", double(k),
                          double(df[k]));
                hard = true;
            } else if (k >= 2 && df[k] > df[k - 1] * 1.2f && df[k - 1] > df[k - 2] * 1.2f) {
                // Catches an onset spread over two chunks. The values 0.20, 0.25, 0.31 pass here,
                // although 0.31 is below 0.4 and short of a single 40 % rise.
                m_log.log(2, "hard peak, two rises of 20%: chunk and df", double(k), double(df[k]));
                hard = true;
            } else if (k > 2 && df[k] > 0.3f && df[k - 1] > df[k - 2] * 1.1f
                       && df[k - 2] > df[k - 3] * 1.1f) {
                // Only two of the three rises are tested in this condition; the latest one was
                // established by the candidate test at the top of the loop.
                m_log.log(2, "hard peak, three rises of 10%: chunk and df", double(k),
                          double(df[k]));
                hard = true;
            }
            if (!hard) {
                continue;
            }
            size_t peak = k;
            // Smoothing lets an onset leak into the chunk before it, so the raw curve decides
            // where it really is. Raw values 0, 0, 0.9, 0.9 smooth to 0.3 at chunk 1, which
            // qualifies, but the raw jump moves the peak to chunk 2.
            if (k + 1 < n && raw[k + 1] > raw[k] * 1.4f) {
                peak = k + 1;
                m_log.log(2, "big rise next, pushing hard peak forward to", double(peak));
            }
            hardPeaks.push_back(peak);
            // The amnesty runs from the moved position, not from the chunk that was tested.
            prevHardPeak = peak;
            any = true;
        }
    }

    // Soft peaks: local maxima above the 90th percentile of a window of about one second centred
    // on the chunk.
    std::vector<size_t> softPeaks;
    {
        // The window spans 172 chunks at 44100 Hz with a hop of 256, and never fewer than 7.
        const size_t window = size_t(std::max(7L, lrint(double(m_sampleRate) / double(increment))));
        const size_t half = window / 2;
        std::vector<float> sorted(window);
        size_t prevSoftPeak = 0;
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < window; ++j) {
                const long index = long(i) + long(j) - long(half);
                // Places before the start or past the end count as zero, which lowers the
                // threshold near both ends of the curve.
                sorted[j] = (index >= 0 && size_t(index) < n) ? df[size_t(index)] : 0.f;
            }
            std::sort(sorted.begin(), sorted.end());
            // For 172 chunks this is index 154. For windows of 7 to 10 it would land on the
            // largest value, which a chunk inside its own window can never exceed, so it is moved
            // down by one.
            size_t index = window * 45 / 50;
            if (index >= window - 1) {
                index = window - 2;
            }
            const float threshold = sorted[index];
            // On a plateau the last chunk wins: of 0.2, 0.5, 0.5, 0.1 only the second 0.5 is a
            // maximum.
            const bool localMax
                    = (i == 0 || df[i] >= df[i - 1]) && (i + 1 >= n || df[i] > df[i + 1]);
            if (!(df[i] > threshold) || !localMax) {
                continue;
            }
            // In the final chunk there is no successor to show that the curve falls, so a maximum
            // there is dropped.
            if (i + 1 >= n) {
                m_log.log(2, "peak is beyond end", double(i));
                continue;
            }
            if (any && i < prevSoftPeak + hardPeakAmnesty) {
                m_log.log(2, "amnesty", double(i));
                continue;
            }
            m_log.log(2, "soft peak: chunk and median df", double(i), double(threshold));
            softPeaks.push_back(i);
            prevSoftPeak = i;
            any = true;
        }
    }

    // Merge in chunk order; a soft peak right after (or at) a hard one adds nothing.
    std::vector<Peak> peaks;
    size_t h = 0;
    size_t s = 0;
    while (h < hardPeaks.size() || s < softPeaks.size()) {
        // On a tie the hard peak goes first, so that the soft one meets the check below and is
        // discarded.
        if (s >= softPeaks.size() || (h < hardPeaks.size() && hardPeaks[h] <= softPeaks[s])) {
            peaks.push_back(Peak{hardPeaks[h], true});
            ++h;
            continue;
        }
        const size_t chunk = softPeaks[s++];
        // After a hard peak at chunk 12, a soft peak at 13 is dropped and one at 14 is kept.
        if (!peaks.empty() && peaks.back().hard && chunk <= peaks.back().chunk + 1) {
            m_log.log(2, "ignoring, as we just had a hard peak", double(chunk));
            continue;
        }
        peaks.push_back(Peak{chunk, false});
    }
    return peaks;
}

// Builds the plan in stages: peaks from the smoothed curve, a map of fixed positions, then
// increments that fill the regions between them. The signs are set last, once the output has been
// totalled.
std::vector<int> StretchCalculator::calculate(double ratio, size_t studyInputDuration,
                                              const std::vector<float> &phaseResetDf,
                                              size_t expectedInputDuration)
{
    size_t inputDuration = studyInputDuration;
    if (expectedInputDuration != 0 && expectedInputDuration != studyInputDuration) {
        m_log.log(0,
                  "WARNING: Actual study() duration differs from duration set by "
                  "setExpectedInputDuration - using the latter for calculation",
                  double(studyInputDuration), double(expectedInputDuration));
        inputDuration = expectedInputDuration;
    }

    m_log.log(1, "StretchCalculator::calculate: inputDuration and ratio", double(inputDuration),
              ratio);
    const double idealOutput = double(inputDuration) * ratio;
    const size_t outputDuration = size_t(std::ceil(idealOutput));
    m_log.log(2, "StretchCalculator::calculate: outputDuration rounds up from and to", idealOutput,
              double(outputDuration));
    m_log.log(2, "StretchCalculator::calculate: df size and increment", double(phaseResetDf.size()),
              double(m_increment));

    const size_t totalCount = phaseResetDf.size();
    std::vector<int> increments;
    // Cleared before the early return, so an empty curve leaves no peaks from an earlier plan.
    m_peaks.clear();
    if (totalCount == 0) {
        return increments;
    }
    const size_t increment = std::max<size_t>(m_increment, 1);

    const std::vector<float> smoothed = smoothDF(phaseResetDf);
    const std::vector<Peak> peaks = findPeaks(smoothed, phaseResetDf);

    // Fixed positions, (chunk, output frame), in chunk order: the start, the key frames, the
    // peaks (placed in proportion within the key-frame region around them), the end.
    std::map<size_t, size_t> keyChunks;
    keyChunks[0] = 0;
    size_t prevSourceChunk = 0;
    size_t prevTargetFrame = 0;
    for (const auto &mapping : m_keyFrameMap) {
        // Rounds to the nearest chunk: input frame 1000 with a hop of 256 falls at 3.9 and becomes
        // chunk 4.
        const size_t sourceChunk = size_t(lrint(double(mapping.first) / double(increment)));
        const size_t targetFrame = mapping.second;
        // Chunks and frames must both strictly increase and stay inside the plan, which keeps
        // every key-frame region at least one chunk long and the divisions below nonzero. A
        // rejected entry does not move the previous position. If two entries round to the same
        // chunk, the first accepted one stands.
        if (sourceChunk >= totalCount || targetFrame >= outputDuration
            || sourceChunk <= prevSourceChunk || targetFrame <= prevTargetFrame) {
            m_log.log(2, "NOTE: ignoring key-frame mapping from chunk to sample",
                      double(sourceChunk), double(targetFrame));
            m_log.log(2,
                      "(source or target chunk exceeds total count, or end is not later than "
                      "start)");
            continue;
        }
        m_log.log(2, "mapped key-frame chunk to frame", double(sourceChunk), double(targetFrame));
        keyChunks[sourceChunk] = targetFrame;
        prevSourceChunk = sourceChunk;
        prevTargetFrame = targetFrame;
    }
    // The end position lies one past the last chunk. It guarantees that a later key exists for
    // every peak looked up below.
    keyChunks[totalCount] = outputDuration;

    // Peaks are added to a copy, so each is interpolated between key frames and never between
    // other peaks.
    std::map<size_t, size_t> fixed = keyChunks;
    std::vector<bool> hardAt(totalCount + 1, false);
    for (const Peak &peak : peaks) {
        // A peak on a key frame leaves that output position untouched and contributes only its
        // phase reset, if hard.
        if (peak.chunk == 0 || peak.chunk >= totalCount || keyChunks.count(peak.chunk)) {
            if (peak.chunk < totalCount) {
                hardAt[peak.chunk] = hardAt[peak.chunk] || peak.hard;
            }
            continue;
        }
        auto after = keyChunks.upper_bound(peak.chunk);
        auto before = std::prev(after);
        // Between keys (0, 0) and (100, 38400), a peak at chunk 25 has proportion 0.25 and lands
        // on output frame 9600.
        const double proportion
                = double(peak.chunk - before->first) / double(after->first - before->first);
        const size_t frame = before->second
                + size_t(std::round(proportion * double(after->second - before->second)));
        m_log.log(2, "mapped peak chunk to frame", double(peak.chunk), double(frame));
        fixed[peak.chunk] = frame;
        hardAt[peak.chunk] = peak.hard;
    }
    m_peaks = peaks;

    // Spread the output of each region evenly over its chunks.
    increments.assign(totalCount, 0);
    // Stops one entry early, because the last entry only closes the final region.
    for (auto it = fixed.begin(); std::next(it) != fixed.end(); ++it) {
        const auto next = std::next(it);
        const size_t chunks = next->first - it->first;
        const size_t frames = next->second > it->second ? next->second - it->second : 0;
        m_log.log(2, "region from and to (chunks)", double(it->first), double(next->first));
        m_log.log(2, "region from and to (samples)", double(it->second), double(next->second));
        for (size_t i = 0; i < chunks; ++i) {
            // Rounds the running boundaries instead of each share, so the region's total is exact.
            // Ten frames over four chunks have boundaries 0, 3, 5, 8, 10 and give increments 3, 2,
            // 3, 2.
            const size_t from = size_t(std::round(double(i) * double(frames) / double(chunks)));
            const size_t to = size_t(std::round(double(i + 1) * double(frames) / double(chunks)));
            increments[it->first + i] = int(to - from);
        }
    }

    size_t totalOutput = 0;
    for (size_t i = 0; i < totalCount; ++i) {
        // Added before the sign is set, since a negative value converted to an unsigned size would
        // wrap to a huge number.
        totalOutput += size_t(increments[i]);
        if (hardAt[i]) {
            // A reset needs a nonzero increment to be visible as a negative one.
            increments[i] = -std::max(increments[i], 1);
        }
    }

    m_log.log(1, "total input (frames, chunks)", double(inputDuration), double(totalCount));
    m_log.log(1, "total output and achieved ratio", double(totalOutput),
              inputDuration > 0 ? double(totalOutput) / double(inputDuration) : 0.0);
    m_log.log(1, "ideal output", idealOutput);
    return increments;
}

} // namespace Varnule
