// Decides, chunk by chunk, how far the output advances for each input advance.
#pragma once

#include "common/Log.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Varnule {

// Turns the time ratio, the pitch ratio and an onset value into the output increment of the next
// chunk, keeps the output aligned with its ideal position despite rounding and ratio changes, and
// flags transients (a negative increment asks for a phase reset).
//
// Owned by one engine and called by the thread that drives it. calculateSingle allocates only
// when per-chunk tracing (debug level 3) builds its message. The offline planner (calculate) is
// for whole-file processing only.
class StretchCalculator
{
public:
    // `inputIncrement` is the default input hop in frames, used when a call passes 0.
    StretchCalculator(size_t sampleRate, size_t inputIncrement, bool useHardPeaks, Log log);
    virtual ~StretchCalculator();

    // The output increment (frames, before pitch resampling) for one chunk; negated when the
    // chunk is a transient. `effectivePitchRatio` is 1 / pitch scale. With `alignFrameStarts`
    // the ideal position is taken at the frame start, otherwise a quarter frame in.
    int calculateSingle(double timeRatio, double effectivePitchRatio, float df, size_t inIncrement,
                        size_t analysisWindowSize, size_t synthesisWindowSize,
                        bool alignFrameStarts);

    void setUseHardPeaks(bool use) { m_useHardPeaks = use; }
    bool getUseHardPeaks() const { return m_useHardPeaks; }

    void reset();

    // Offline planning. A peak is a chunk at which the output position is fixed; a hard one also
    // resets phases.
    struct Peak
    {
        size_t chunk;
        bool hard;
    };

    // Input frames mapped to output frames that the plan must honour.
    void setKeyFrameMap(const std::map<size_t, size_t> &mapping);

    // One output increment per chunk of `phaseResetDf` (the onset values of a whole study pass),
    // negative where a hard peak asks for a phase reset. `ratio` is the effective ratio (time
    // ratio x pitch scale); `expectedInputDuration` (0 when not given) overrides the study
    // duration when they differ.
    std::vector<int> calculate(double ratio, size_t studyInputDuration,
                               const std::vector<float> &phaseResetDf,
                               size_t expectedInputDuration = 0);
    std::vector<Peak> getLastCalculatedPeaks() const { return m_peaks; }

    // Bookkeeping, readable for tests and diagnostics.
    int64_t getInFrameCounter() const { return m_inFrameCounter; }
    double getOutFrameCounter() const { return m_outFrameCounter; }

private:
    std::vector<Peak> findPeaks(const std::vector<float> &smoothed, const std::vector<float> &raw);
    std::vector<float> smoothDF(const std::vector<float> &df) const;

    size_t m_sampleRate; // Hz
    size_t m_increment;  // default input increment, frames
    float m_prevDf;      // onset value of the previous chunk
    double m_prevRatio;  // effective ratio of the previous chunk
    double m_prevTimeRatio;
    bool m_justReset;
    int m_transientAmnesty; // chunks in which no further transient is accepted
    bool m_useHardPeaks;
    int64_t m_inFrameCounter;                      // input frames consumed
    std::pair<int64_t, int64_t> m_frameCheckpoint; // (input frame, output frame) at a ratio change
    double m_outFrameCounter;                      // output frames produced, at the input rate
    Log m_log;
    std::map<size_t, size_t> m_keyFrameMap;
    std::vector<Peak> m_peaks;
};

} // namespace Varnule
