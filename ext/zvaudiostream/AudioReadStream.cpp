/*
 * Delivers a file's frames either as decoded or converted to another rate. A converting read pulls
 * native frames through getFrames, runs them through the resampler and collects the result in a
 * ring of interleaved samples, from which the caller's buffer is filled. Output beyond the current
 * chunk stays in the ring for the next one, so the converter and the ring live as long as the
 * stream. Two running totals, native frames in and converted frames out, limit what is handed out
 * near the end.
 */
#include "zvaudiostream/AudioReadStream.h"

#include "zvresample/Resampler.h"
#include "zvvec/RingBuffer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvane {

struct AudioReadStream::Resampling
{
    std::unique_ptr<Resampler> resampler;
    std::unique_ptr<RingBuffer<float>> ring; // resampled interleaved samples
};

AudioReadStream::AudioReadStream() = default;

// Defaulted here and not in the header because the unique_ptr member can only delete Resampling
// where that type is complete.
AudioReadStream::~AudioReadStream() = default;

size_t AudioReadStream::readInterleavedFrames(size_t count, float *frames)
{
    // Without channels the direct path is also taken, as the conversion divides by the channel
    // count.
    if (m_retrievalRate == 0 || m_retrievalRate == m_sampleRate || m_channelCount == 0) {
        return getFrames(count, frames);
    }
    return readResampledFrames(count, frames);
}

size_t AudioReadStream::readResampledFrames(size_t count, float *frames)
{
    const size_t c = m_channelCount;
    // Output frames per input frame, about 1.088 from 44100 to 48000. A native rate of 0 makes it
    // infinite, which the range check rejects.
    const double ratio = double(m_retrievalRate) / double(m_sampleRate);
    // the converter's range; beyond it no conversion is possible, and the buffers below would be
    // sized by the file's header
    if (!(ratio >= 1.0 / 256.0 && ratio <= 256.0)) {
        throw std::invalid_argument("AudioReadStream: cannot deliver at "
                                    + std::to_string(m_retrievalRate) + " Hz from "
                                    + std::to_string(m_sampleRate) + " Hz");
    }
    // Both the input and the output of a chunk stay within about a million samples.
    const size_t chunk = std::max<size_t>(1, size_t(double(1000000 / c) * std::min(1.0, ratio)));

    size_t got = 0;
    while (got < count) {
        // For stereo at ratio 0.5 a chunk is at most 250000 output frames, made from 500000 input
        // frames, or a million samples.
        const size_t n = std::min(count - got, chunk);
        float *out = frames + c * got;

        if (!m_resampling) {
            auto r = std::make_unique<Resampling>();
            Resampler::Parameters params;
            params.quality = Resampler::MediumQuality;
            params.ratioVariability = 1;
            params.ratioChangeMode = Resampler::RatioChangeSmooth;
            params.initialSampleRate = double(m_sampleRate);
            params.maxBufferSize = 0;
            params.debugLevel = 0;
            r->resampler = std::make_unique<Resampler>(params, int(c));
            r->ring = std::make_unique<RingBuffer<float>>(int(c * n));
            m_resampling = std::move(r);
        }
        auto &ring = m_resampling->ring;
        // Grows the ring by the full amount and not just the shortfall, so the write fits however
        // much is still unread. The captured reference is to the owning pointer itself, so the
        // loop below goes on with the new ring.
        const auto ensureWriteSpace = [&ring](size_t samples) {
            const size_t space = size_t(ring->getWriteSpace());
            if (space < samples) {
                ring.reset(ring->resized(int(size_t(ring->getSize()) + samples)));
            }
        };

        const size_t inFrames = size_t(std::ceil(double(n) / ratio));
        // room for everything the converter may produce from a full input buffer
        const size_t outFrames = std::max(n + 1, size_t(std::ceil(double(inFrames) * ratio)) + 5);
        std::vector<float> in(inFrames * c);
        std::vector<float> resampled(outFrames * c);
        const size_t wanted = c * n;
        bool end = false;

        // One pass may not be enough, since the converter can hold input back; the loop repeats
        // until the ring covers the chunk.
        while (size_t(ring->getReadSpace()) < wanted) {
            const size_t held = size_t(ring->getReadSpace());
            // After the end of the file zeros make up the rest, which ends the loop; the limit
            // further down cuts off what exceeds the file's length.
            if (end) {
                ensureWriteSpace(wanted - held);
                ring->zero(int(wanted - held));
                continue;
            }
            // Asks only for what is lacking: 200 missing stereo samples at ratio 2 need 50 input
            // frames. At least one frame keeps the loop moving, and inFrames is all the buffer
            // holds.
            size_t k = size_t(std::ceil(double(wanted - held) / (double(c) * ratio)));
            k = std::max<size_t>(1, std::min(k, inFrames));
            const size_t r = getFrames(k, in.data());
            m_totalFileFrames += r;
            // A short read counts as the end, so the converter learns in the same call that this
            // input is its last.
            if (r < k) {
                end = true;
            }
            if (r == 0) {
                continue;
            }
            const int m = m_resampling->resampler->resampleInterleaved(
                    resampled.data(), int(outFrames), in.data(), int(r), ratio, end);
            if (m > 0) {
                ensureWriteSpace(size_t(m) * c);
                ring->write(resampled.data(), int(size_t(m) * c));
            }
        }

        // never deliver more than the file's length at the delivery rate: the flush and the
        // zeros appended at the end must not lengthen it
        const double allowed = double(m_totalFileFrames) * ratio - double(m_totalRetrievedFrames);
        // With 1000 native frames read at ratio 2 and 1900 frames already handed out, 100 more may
        // go. The totals cover the whole stream, so this holds only while the delivery rate stays
        // the same.
        const size_t limit = allowed > 0.0 ? c * size_t(allowed) : 0;
        const size_t d = size_t(ring->read(out, int(std::min(wanted, limit)))) / c;
        m_totalRetrievedFrames += d;
        if (d == 0) {
            return got;
        }
        got += d;
        if (d < n) {
            return got;
        }
    }
    return count;
}

} // namespace zelvane
