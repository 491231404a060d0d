// Runs the tempo estimator over decoded interleaved audio, as the main window does once per file:
// the chain is a FixedTempoEstimator for the file's rate inside a VampPluginInputDomainAdapter,
// inside a buffering adapter, inside a channel adapter (which mixes the channels down to one),
// initialised with step = block = the host block size and fed block by block.
//
// Plain functions and a small class; no window, no locks. They run on the caller's thread (the
// GUI thread in the application) and allocate.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "vamp/Plugin.h"

namespace Vamp {
namespace HostExt {
class PluginChannelAdapter;
}
} // namespace Vamp

namespace Halvorn {

struct TempoEstimate
{
    bool initialised = false;      // false when the estimator would not start
    float tempo = 0.f;             // the estimator's best tempo in bpm; 0 when it found none
    std::vector<float> candidates; // candidate tempos in bpm, best first (at most ten)
};

// The frames of the file to analyse: [start, end), ten seconds long (it may run past what is
// decoded; feeding then stops at the last decoded block). With the file's whole length known
// (durationFrames > 0) it is the middle ten seconds, or the first ten of a shorter file; while
// the file is still loading (durationFrames == 0) it is seconds 30 to 40 once 40 seconds are
// decoded, otherwise the last ten seconds decoded (or the first ten).
struct TempoExcerpt
{
    size_t start = 0;
    size_t end = 0;
};
TempoExcerpt getTempoExcerpt(size_t durationFrames, size_t decodedFrames, float sampleRate);

// Block-by-block form, for a caller that copies each block out of a shared store and feeds the
// copy (the processor's decoded blocks live under a mutex).
class TempoEstimationRun
{
public:
    TempoEstimationRun(float sampleRate, int channels, int blockSize = 256);
    ~TempoEstimationRun();
    TempoEstimationRun(const TempoEstimationRun &) = delete;
    TempoEstimationRun &operator=(const TempoEstimationRun &) = delete;

    bool isInitialised() const { return m_initialised; }
    int getBlockSize() const { return m_blockSize; }

    // One block of getBlockSize() interleaved frames; timestamp is the block's first frame's time.
    // True once the estimator has produced its result: feeding may stop.
    bool feed(const float *interleavedBlock, Vamp::RealTime timestamp);
    // The result, flushing the estimator first if feeding stopped before it produced one.
    TempoEstimate finish();

private:
    void take(const Vamp::Plugin::FeatureSet &fs);

    std::unique_ptr<Vamp::HostExt::PluginChannelAdapter> m_chain;
    int m_blockSize;
    bool m_initialised = false;
    bool m_done = false;
    TempoEstimate m_result;
};

// The whole run over `frames` interleaved frames of `channels` channels. startFrame is the
// position of the first frame in the file, which only sets the time stamps. A partial last block
// is padded with silence.
TempoEstimate estimateTempo(const float *interleaved, size_t frames, int channels, float sampleRate,
                            size_t startFrame = 0, int blockSize = 256);

} // namespace Halvorn
