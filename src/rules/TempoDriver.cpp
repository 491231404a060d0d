/*
 * Picks a stretch of decoded audio, feeds it block by block to the tempo estimator and returns the
 * estimate along with the tempo implied by the file's length. The length is worked out first,
 * because the choice of excerpt depends on whether it is known. Once the estimator object exists,
 * each way out goes through its finish(), so the result carries an estimate even after a failed
 * start.
 */
#include "TempoDriver.h"

#include "Processor.h"

#include <vamp/RealTime.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace VNA {

int tempoEstimationThresholdBlocks(int sampleRate, int blockSize)
{
    // The integer division drops a partial block before the multiplication: 44100 Hz and blocks of
    // 1024 frames give 430, hence 1720.
    return blockSize > 0 ? 4 * (10 * sampleRate / blockSize) : 0;
}

TempoDriverResult runTempoEstimator(const Processor &processor, const TempoLog &log)
{
    TempoDriverResult result;
    const int rate = processor.getSampleRate();
    const int channels = processor.getChannelCount();
    const Processor::BlockRec &rec = processor.getBlockRec();
    const int blockSize = rec.blockSize;
    const auto status = processor.getFileReadStatus();

    // Stays 0 until the file is read to its end, so the excerpt is then chosen from the decoded
    // count alone.
    size_t durationFrames = 0;
    if (status && *status == Processor::ReadComplete) {
        durationFrames = size_t(Processor::getTotalAudioFrames(rec));
        if (durationFrames > 0 && rate > 0) {
            result.durationTempo = 60.f / (float(durationFrames) / float(rate));
        }
    }

    Halvorn::TempoEstimationRun run(float(rate), channels, blockSize);
    if (!run.isInitialised()) {
        log("ERROR: Processor::estimateTempo: tempo estimator initialise failed");
        result.estimate = run.finish();
        return result;
    }

    const size_t decoded = size_t(Processor::getTotalAudioFrames(rec));
    const Halvorn::TempoExcerpt excerpt
            = Halvorn::getTempoExcerpt(durationFrames, decoded, float(rate));
    const size_t blockFloats = size_t(blockSize) * size_t(channels);
    std::vector<float> copy(blockFloats);
    const size_t first = excerpt.start / size_t(blockSize);
    // The loop includes this block, and the first is rounded down, so slightly more than the
    // excerpt may be fed.
    const size_t last = excerpt.end / size_t(blockSize);
    for (size_t b = first; b <= last; ++b) {
        {
            std::lock_guard<std::mutex> lock(rec.mutex);
            if (b >= rec.blocks.size() || !rec.blocks[b]) {
                break;
            }
            std::copy(rec.blocks[b], rec.blocks[b] + blockFloats, copy.begin());
        }
        // Counted from the start of the file, not of the excerpt: block 430 of 1024 frames at
        // 44100 Hz is stamped about 9.98 s.
        const auto timestamp
                = Vamp::RealTime::frame2RealTime(long(b * size_t(blockSize)), unsigned(rate));
        if (run.feed(copy.data(), timestamp)) {
            break;
        }
    }
    result.estimate = run.finish();
    return result;
}

} // namespace VNA
