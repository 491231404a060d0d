#pragma once

#include "ApplicationPlaybackSource.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zelvane {

/// Frames for which the wrapper's buffers are sized up front.
constexpr int defaultMaxBufferSize = 10240;

/**
 * An application source that converts between the wrapped source's rate and the device's. The
 * device sees a source playing at whatever rate the device chose; the wrapped source is told
 * that the device plays at the source's own rate, and the wrapper resamples on the callback
 * thread. It does not own the wrapped source.
 *
 * Threads: construction, changeApplicationSampleRate and destruction on the owner's thread;
 * getSourceSamples on the device's callback thread, holding the wrapper's mutex for the whole
 * pull, including the call into the wrapped source (so the wrapper's mutex comes before the
 * source's own locks); notifications on whichever thread the back-end uses. The calls into the
 * wrapped source that notifications make hold the source mutex, which comes after the wrapper's.
 */
class ResamplerWrapper : public ApplicationPlaybackSource
{
public:
    explicit ResamplerWrapper(ApplicationPlaybackSource *source);
    ~ResamplerWrapper() override;

    ResamplerWrapper(const ResamplerWrapper &) = delete;
    ResamplerWrapper &operator=(const ResamplerWrapper &) = delete;

    /// The wrapped source now produces audio at rate Hz (0: not known yet, play silence).
    void changeApplicationSampleRate(int rate);

    /// From now on nothing is passed to the wrapped source, which may then be destroyed: the
    /// device plays silence, and notifications go nowhere. Waits for a pull or a notification
    /// in progress. For a source that goes while a device it was given to may still be opening
    /// (a back-end call that was given up).
    void detachSource();

    std::string getClientName() const override;
    int getApplicationSampleRate() const override;
    int getApplicationChannelCount() const override;

    void setSystemPlaybackBlockSize(int frames) override;
    void setSystemPlaybackSampleRate(int rate) override;
    void setSystemPlaybackChannelCount(int channels) override;
    void setSystemPlaybackLatency(int frames) override;

    /// Always returns nframes while resampling; throws std::logic_error when nchannels is not
    /// the count the device declared.
    int getSourceSamples(float *const *samples, int nchannels, int nframes) override;

    void setOutputLevels(float peakLeft, float peakRight) override;
    void audioProcessingOverload() override;
    void audioServerGone() override;

private:
    // All four with the mutex held.
    void reconstructResampler();
    void deconstructResampler();
    void checkBuffersFor(int frames);
    // Converts frames of the source's audio in the input buffers onto the end of what waits to
    // be handed over; false when the converter failed (reported once per process).
    bool convertLocked(int frames, double ratio);

    struct D;
    // Runs f with the wrapped source, unless it has been detached, holding m_sourceMutex.
    template<typename F>
    void withSource(F &&f) const;

    ApplicationPlaybackSource *m_source; // not owned; null once detached (both mutexes)
    std::unique_ptr<D> m_d;
    std::mutex m_mutex;
    // Held while the wrapped source is called outside the pull; taken after m_mutex.
    mutable std::mutex m_sourceMutex;
    std::atomic<int> m_targetRate; // Hz, the device's
    std::atomic<int> m_sourceRate; // Hz, the wrapped source's; 0 until known
};

} // namespace zelvane
