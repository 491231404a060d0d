/*
 * Converts audio between a wrapped source and a playback device that run at different rates. Each
 * pull asks the source for roughly the input that the missing output needs, converts it onto the
 * end of a queue, hands over the front and moves the rest down for the next pull. With equal rates
 * the pull goes straight through to the source. Changes of rate or channel count adjust the
 * converter and buffers under the same mutex that the pull holds. Notifications from the device
 * reach the source under a second mutex, with rate and latency restated in the source's terms.
 */
#include "ResamplerWrapper.h"

#include "AudioIOLog.h"

#include "common/Allocators.h"
#include "zvresample/Resampler.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace zelvane {

// Conversion state, guarded by the wrapper's mutex. The buffers are raw arrays that the destructor
// of this struct does not free, so deconstructResampler has to run first, while channels still
// holds the count they were allocated with.
struct ResamplerWrapper::D
{
    int channels = 0;                     // declared to the device
    std::unique_ptr<Resampler> resampler; // null while channels is 0
    float **in = nullptr;                 // what the source delivers, inSize frames
    int inSize = 0;
    float **resampled = nullptr; // converted audio not yet handed over, resampledSize frames
    int resampledSize = 0;
    int fill = 0;                // frames waiting at the start of resampled
    float **writePtrs = nullptr; // one per channel, into resampled at fill
};

// The source must not be null, as it is queried here for its rate and channel count. 44100 stands
// as the device's rate until setSystemPlaybackSampleRate gives the real one.
ResamplerWrapper::ResamplerWrapper(ApplicationPlaybackSource *source)
    : m_source(source)
    , m_d(std::make_unique<D>())
    , m_targetRate(44100)
    , m_sourceRate(source->getApplicationSampleRate())
{
    m_d->channels = source->getApplicationChannelCount();
    Log::log("ResamplerWrapper: Initial source rate " + std::to_string(m_sourceRate)
             + " and channels " + std::to_string(m_d->channels));
    std::lock_guard<std::mutex> lock(m_mutex);
    reconstructResampler();
}

ResamplerWrapper::~ResamplerWrapper()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    deconstructResampler();
}

void ResamplerWrapper::changeApplicationSampleRate(int rate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Log::log("ResamplerWrapper: Source rate changing from " + std::to_string(m_sourceRate) + " to "
             + std::to_string(rate));
    // The comparison needs the old rate, so it comes before the store below; checkBuffersFor reads
    // the new one, so it comes after.
    if (rate != m_sourceRate && m_d->resampler) {
        // A new rate is a new recording: the converter's history is the last one's audio, and
        // gliding from the old ratio would bend the pitch of the new one's first frames.
        m_d->resampler->reset();
    }
    m_sourceRate = rate;
    if (rate == 0) {
        Log::log("ResamplerWrapper::changeApplicationSampleRate: Note: Source rate is zero, "
                 "won't be resampling");
    } else if (rate == m_targetRate) {
        Log::log("ResamplerWrapper::changeApplicationSampleRate: Note: Source rate is equal to "
                 "target rate, won't be resampling");
    }
    checkBuffersFor(defaultMaxBufferSize);
}

// Builds the converter and write pointers for the current channel count. The audio buffers may
// stay null afterwards: checkBuffersFor allocates nothing while the rates are equal or the
// source's is unknown, and a later rate change makes up for it.
void ResamplerWrapper::reconstructResampler()
{
    deconstructResampler();
    if (m_d->channels == 0) {
        Log::log("ResamplerWrapper::reconstructResampler: Channel count is 0; not constructing "
                 "a resampler until the system calls back with a non-zero channel count");
        return;
    }
    // The converter needs some starting rate even when the source's is still unknown; the actual
    // ratio is passed with each conversion.
    const int rate = m_sourceRate != 0 ? int(m_sourceRate) : 44100;
    Log::log("ResamplerWrapper::reconstructResampler: Creating resampler with "
             "initial source rate "
             + std::to_string(rate) + ", buffer size " + std::to_string(defaultMaxBufferSize)
             + ", channel count " + std::to_string(m_d->channels));

    Resampler::Parameters params;
    params.quality = Resampler::MediumQuality;
    params.ratioVariability = 1;
    params.ratioChangeMode = Resampler::RatioChangeSmooth;
    params.initialSampleRate = rate;
    params.maxBufferSize = defaultMaxBufferSize;
    params.debugLevel = 0;
    m_d->resampler = std::make_unique<Resampler>(params, m_d->channels);

    m_d->writePtrs = new float *[size_t(m_d->channels)]();
    checkBuffersFor(defaultMaxBufferSize);
}

// Leaves inSize and resampledSize at their old values, so a null pointer, not a size, is what
// tells checkBuffersFor to allocate again.
void ResamplerWrapper::deconstructResampler()
{
    m_d->resampler.reset();
    delete[] m_d->writePtrs;
    m_d->writePtrs = nullptr;
    Varnule::deallocate_channels(m_d->in, m_d->channels);
    m_d->in = nullptr;
    Varnule::deallocate_channels(m_d->resampled, m_d->channels);
    m_d->resampled = nullptr;
}

// Grows the buffers so that a pull of this many frames fits, and never shrinks them. For 10240
// frames from 44100 to 48000 Hz the ratio is about 1.088, giving 10340 output frames and 9499
// input frames.
void ResamplerWrapper::checkBuffersFor(int frames)
{
    const int sourceRate = m_sourceRate;
    const int targetRate = m_targetRate;
    if (sourceRate == 0 || sourceRate == targetRate || m_d->channels == 0) {
        return;
    }
    const double ratio = double(targetRate) / double(sourceRate);
    // Above a ratio of 50 the spare room becomes two input frames' worth of output: at a ratio of
    // 60 it is 120 frames instead of 100.
    const int margin = ratio > 50.0 ? int(2.0 * ratio) : 100;
    const int resampledNeeded = frames + margin;
    const int inNeeded = int(resampledNeeded / ratio);

    if (!m_d->resampled || m_d->resampledSize < resampledNeeded) {
        Log::log("ResamplerWrapper::checkBuffersFor: Source rate " + std::to_string(sourceRate)
                 + " -> target rate " + std::to_string(targetRate) + "; newResampledSize = "
                 + std::to_string(resampledNeeded) + ", newInSize = " + std::to_string(inNeeded));
        // With no buffer yet, the old dimensions are passed as zero, since resampledSize may still
        // describe one already freed.
        const bool had = m_d->resampled != nullptr;
        m_d->resampled = Varnule::reallocate_and_zero_extend_channels(
                m_d->resampled, had ? m_d->channels : 0, had ? m_d->resampledSize : 0,
                m_d->channels, resampledNeeded);
        m_d->resampledSize = resampledNeeded;
        m_d->fill = std::min(m_d->fill, m_d->resampledSize);
    }
    if (!m_d->in || m_d->inSize < inNeeded) {
        const bool had = m_d->in != nullptr;
        m_d->in = Varnule::reallocate_and_zero_extend_channels(
                m_d->in, had ? m_d->channels : 0, had ? m_d->inSize : 0, m_d->channels, inNeeded);
        m_d->inSize = inNeeded;
    }
}

// Appends after the frames already waiting: with fill at 30, each channel is written from index 30
// and the converter is told that only the remaining space is free.
bool ResamplerWrapper::convertLocked(int frames, double ratio)
{
    for (int c = 0; c < m_d->channels; ++c) {
        m_d->writePtrs[c] = m_d->resampled[c] + m_d->fill;
    }
    try {
        const int produced = m_d->resampler->resample(
                m_d->writePtrs, m_d->resampledSize - m_d->fill, m_d->in, frames, ratio, false);
        m_d->fill += std::clamp(produced, 0, m_d->resampledSize - m_d->fill);
        return true;
    } catch (const Resampler::Exception &) {
        static std::atomic<bool> errorShown{false};
        // The exchange lets just one caller see false, even if several wrappers fail at once.
        if (!errorShown.exchange(true)) {
            const std::string message = "ResamplerWrapper: Failed to resample "
                    + std::to_string(frames) + " sample(s) at a ratio of " + std::to_string(ratio)
                    + " (NB this error will not be printed again, even if "
                      "the problem persists)";
            Log::log(message);
            std::cerr << "ERROR: " << message << std::endl;
        }
        return false;
    }
}

void ResamplerWrapper::detachSource()
{
    // Holding both mutexes for the write means that a reader needs only one: the pull checks
    // m_source under m_mutex, withSource under m_sourceMutex. Calling this from inside either
    // would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::lock_guard<std::mutex> sourceLock(m_sourceMutex);
    m_source = nullptr;
}

// The mutex is not recursive, so f must not lead back to a wrapper method that itself uses
// withSource, nor to detachSource.
template<typename F>
void ResamplerWrapper::withSource(F &&f) const
{
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    if (m_source) {
        f(*m_source);
    }
}

std::string ResamplerWrapper::getClientName() const
{
    // This name stands when the source is detached; the rate and channel count below fall back to
    // 0 in the same way.
    std::string name = "zvaudioio";
    withSource([&](ApplicationPlaybackSource &source) { name = source.getClientName(); });
    return name;
}

int ResamplerWrapper::getApplicationSampleRate() const
{
    int rate = 0;
    withSource(
            [&](ApplicationPlaybackSource &source) { rate = source.getApplicationSampleRate(); });
    return rate;
}

int ResamplerWrapper::getApplicationChannelCount() const
{
    int channels = 0;
    withSource([&](ApplicationPlaybackSource &source) {
        channels = source.getApplicationChannelCount();
    });
    return channels;
}

void ResamplerWrapper::setSystemPlaybackBlockSize(int frames)
{
    Log::log("NOTE: ResamplerWrapper::setSystemPlaybackBlockSize called "
             "with size = "
             + std::to_string(frames)
             + "; not passing to wrapped source, as "
               "actual block size will vary");
}

void ResamplerWrapper::setSystemPlaybackSampleRate(int rate)
{
    int sourceRate = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_targetRate = rate;
        // Size for the new ratio now rather than in the first pull.
        checkBuffersFor(defaultMaxBufferSize);
        sourceRate = m_sourceRate;
    }
    Log::log("NOTE: ResamplerWrapper::setSystemPlaybackSampleRate called "
             "with rate = "
             + std::to_string(rate)
             + "; not passing to wrapped source, as "
               "we're doing the resampling");
    // Called after m_mutex is released, so the source can respond with changeApplicationSampleRate
    // without deadlocking. It is told its own rate, not the device's.
    withSource([&](ApplicationPlaybackSource &source) {
        source.setSystemPlaybackSampleRate(sourceRate);
    });
}

void ResamplerWrapper::setSystemPlaybackChannelCount(int channels)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (channels != m_d->channels) {
            // The old buffers must go before channels changes, because that count is used to free
            // them.
            deconstructResampler();
            m_d->channels = channels;
            reconstructResampler();
        }
    }
    withSource([&](ApplicationPlaybackSource &source) {
        source.setSystemPlaybackChannelCount(channels);
    });
}

// Converts the latency from device frames to source frames: 1024 frames at 48000 Hz become 941 at
// 44100 Hz. Takes no m_mutex; the rates are atomic.
void ResamplerWrapper::setSystemPlaybackLatency(int frames)
{
    const int sourceRate = m_sourceRate;
    const int targetRate = m_targetRate;
    if (sourceRate != 0 && targetRate != 0 && sourceRate != targetRate) {
        frames = int(std::lround(double(frames) / double(targetRate) * double(sourceRate)));
    }
    withSource([&](ApplicationPlaybackSource &source) { source.setSystemPlaybackLatency(frames); });
}

int ResamplerWrapper::getSourceSamples(float *const *samples, int nchannels, int nframes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (nframes <= 0) {
        return 0;
    }

    // A pull larger than any before reallocates here, on the callback thread. Afterwards resampled
    // holds at least nframes, which the padding and copying below rely on.
    checkBuffersFor(nframes);

    const int sourceRate = m_sourceRate;
    const int targetRate = m_targetRate;
    auto silence = [&] {
        for (int c = 0; c < nchannels; ++c) {
            std::fill_n(samples[c], nframes, 0.f);
        }
        return nframes;
    };
    if (sourceRate == 0 || !m_source) {
        return silence();
    }

    if (nchannels != m_d->channels) {
        Log::log("ERROR: ResamplerWrapper::getSourceSamples: nchannels = "
                 + std::to_string(nchannels)
                 + " but m_channels = " + std::to_string(m_d->channels));
        throw std::logic_error("Different number of channels requested than ResamplerWrapper "
                               "declared");
    }

    // Here the source's own return value is passed on, so it may be less than nframes.
    if (sourceRate == targetRate) {
        return m_source->getSourceSamples(samples, nchannels, nframes);
    }
    if (!m_d->resampler) {
        return silence(); // no channels declared yet
    }

    // The converter holds back the input its filter looks ahead into, so a call after a reset
    // or a new ratio converts less than it was given: the shortfall is asked of the source again
    // rather than played as a gap of silence. A few rounds cover any filter; a source that gives
    // nothing ends them.
    const double ratio = double(targetRate) / double(sourceRate);
    for (int round = 0; round < 4 && m_d->fill < nframes; ++round) {
        // Asks for slightly more than the shortfall: 512 missing frames at 48000/44100 give
        // lround(513 / 1.088) + 1 = 472 input frames, or about 513 converted. The surplus waits
        // for the next pull.
        int want = int(std::lround(double(nframes - m_d->fill + 1) / ratio)) + 1;
        want = std::clamp(want, 0, m_d->inSize);
        int got = want > 0 ? m_source->getSourceSamples(m_d->in, nchannels, want) : 0;
        // Keeps a source that reports more than it was asked for from making the converter read
        // beyond the input.
        got = std::clamp(got, 0, want);
        if (got <= 0 || !convertLocked(got, ratio)) {
            break;
        }
    }

    // The source ran dry, the conversion failed or the rounds ran out: the end is padded with
    // silence so the device still gets a full block.
    if (m_d->fill < nframes) {
        for (int c = 0; c < nchannels; ++c) {
            std::fill(m_d->resampled[c] + m_d->fill, m_d->resampled[c] + nframes, 0.f);
        }
        m_d->fill = nframes;
    }
    for (int c = 0; c < nchannels; ++c) {
        std::copy_n(m_d->resampled[c], nframes, samples[c]);
    }
    if (m_d->fill > nframes) {
        const int rest = m_d->fill - nframes;
        for (int c = 0; c < nchannels; ++c) {
            // Source and destination can overlap; moving towards the front in ascending order
            // keeps the frames intact.
            std::copy_n(m_d->resampled[c] + nframes, rest, m_d->resampled[c]);
        }
        m_d->fill = rest;
    } else {
        m_d->fill = 0;
    }
    return nframes;
}

// Levels do not depend on the sample rate, so they pass through unchanged.
void ResamplerWrapper::setOutputLevels(float peakLeft, float peakRight)
{
    withSource([&](ApplicationPlaybackSource &source) {
        source.setOutputLevels(peakLeft, peakRight);
    });
}

void ResamplerWrapper::audioProcessingOverload()
{
    withSource([](ApplicationPlaybackSource &source) { source.audioProcessingOverload(); });
}

// Only forwards the news; the converter and its buffers stay as they are.
void ResamplerWrapper::audioServerGone()
{
    withSource([](ApplicationPlaybackSource &source) { source.audioServerGone(); });
}

} // namespace zelvane
