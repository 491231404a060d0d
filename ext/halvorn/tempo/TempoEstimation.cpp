/*
 * Chooses ten seconds of a file and runs a chain of plugin adapters over interleaved blocks until
 * a tempo comes out. estimateTempo() builds one TempoEstimationRun, feeds it and asks it for the
 * result; a caller can do the same block by block. Both feed() and finish() hand their features to
 * take(), which sets m_done once there is a result, and from then on nothing more reaches the
 * chain.
 */
#include "tempo/TempoEstimation.h"

#include <algorithm>
#include <cmath>

#include "tempo/FixedTempoEstimator.h"
#include "tempo/VampPluginInputDomainAdapter.h"
#include "vamp/PluginBufferingAdapter.h"
#include "vamp/PluginChannelAdapter.h"

namespace Halvorn {

TempoExcerpt getTempoExcerpt(size_t durationFrames, size_t decodedFrames, float sampleRate)
{
    const size_t rate = sampleRate > 0.f ? size_t(sampleRate) : 0;
    const size_t len = 10 * rate;
    TempoExcerpt e;
    if (durationFrames > 0) {
        e.start = 0;
        e.end = len;
        // At 44100 Hz len is 441000: a file of 1000000 frames gives 500000 - 220500 = 279500 to
        // 720500, while one of 300000 starts at 0.
        if (durationFrames / 2 > len / 2) {
            e.start = durationFrames / 2 - len / 2;
            e.end = e.start + len;
        }
    } else if (decodedFrames >= 40 * rate) {
        e.start = 30 * rate;
        e.end = 40 * rate;
    } else {
        e.start = decodedFrames > len ? decodedFrames - len : 0;
        e.end = e.start + len;
    }
    return e;
}

TempoEstimationRun::TempoEstimationRun(float sampleRate, int channels, int blockSize)
    : m_blockSize(blockSize)
{
    // Each wrapper owns the plugin inside it, so m_chain alone frees all four. The buffering
    // adapter recuts the host's blocks to the estimator's own step and block.
    auto *estimator = new FixedTempoEstimator(sampleRate);
    auto *frontEnd = new VampPluginInputDomainAdapter(estimator);
    auto *buffering = new Vamp::HostExt::PluginBufferingAdapter(frontEnd);
    m_chain.reset(new Vamp::HostExt::PluginChannelAdapter(buffering));
    // The signs are tested first, as a negative int cast to size_t would become a huge count.
    m_initialised = channels > 0 && blockSize > 0
            && m_chain->initialise(size_t(channels), size_t(blockSize), size_t(blockSize));
    m_result.initialised = m_initialised;
}

TempoEstimationRun::~TempoEstimationRun() = default;

void TempoEstimationRun::take(const Vamp::Plugin::FeatureSet &fs)
{
    auto cand = fs.find(CandidatesOutput);
    if (cand != fs.end() && !cand->second.empty()) {
        m_result.candidates = cand->second.front().values;
        m_done = true;
    }
    auto tempo = fs.find(TempoOutput);
    if (tempo != fs.end() && !tempo->second.empty() && !tempo->second.front().values.empty()) {
        m_result.tempo = tempo->second.front().values.front();
        m_done = true;
    }
}

bool TempoEstimationRun::feed(const float *interleavedBlock, Vamp::RealTime timestamp)
{
    if (!m_initialised || m_done) {
        return m_done;
    }
    const Vamp::Plugin::FeatureSet fs = m_chain->processInterleaved(interleavedBlock, timestamp);
    take(fs);
    return m_done;
}

TempoEstimate TempoEstimationRun::finish()
{
    if (m_initialised && !m_done) {
        const Vamp::Plugin::FeatureSet fs = m_chain->getRemainingFeatures();
        take(fs);
        // Set even when the flush found nothing, so a second finish() returns the same result
        // without flushing again.
        m_done = true;
    }
    return m_result;
}

TempoEstimate estimateTempo(const float *interleaved, size_t frames, int channels, float sampleRate,
                            size_t startFrame, int blockSize)
{
    TempoEstimationRun run(sampleRate, channels, blockSize);
    if (!run.isInitialised()) {
        return run.finish();
    }
    const size_t bs = size_t(blockSize), ch = size_t(channels);
    const unsigned int rate = unsigned(std::max(0.f, sampleRate));
    std::vector<float> padded;
    for (size_t offset = 0; offset < frames; offset += bs) {
        const float *block = interleaved + offset * ch;
        if (frames - offset < bs) {
            // With 600 frames and blocks of 256, the last block copies 88 frames and keeps 168 of
            // zeros, since the chain reads a full block.
            padded.assign(bs * ch, 0.f);
            std::copy(block, block + (frames - offset) * ch, padded.begin());
            block = padded.data();
        }
        const auto ts = Vamp::RealTime::frame2RealTime(long(startFrame + offset), rate);
        if (run.feed(block, ts)) {
            break;
        }
    }
    return run.finish();
}

} // namespace Halvorn
