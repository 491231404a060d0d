#pragma once

#include <string>

namespace zelvane {

/**
 * The application's side of a playback device: the device pulls audio from it and tells it what
 * the device is doing.
 *
 * Threads. The notifications (setSystemPlayback...) arrive on whichever thread the back-end uses
 * for them: the thread that constructs the playback target, or the back-end's own callback or
 * main-loop thread. getSourceSamples, setOutputLevels and audioProcessingOverload are called on
 * the device's callback thread, and may be called before the factory that opens the target has
 * returned.
 *
 * The real-time contract. Everything reached from a device callback (getSourceSamples and all it
 * calls: the resampling wrapper, the application's pull, the stretcher's process and retrieve,
 * and the back-ends' callbacks themselves) keeps to these rules:
 *  - No allocation in steady state. Scratch buffers are sized when a device or a file is opened;
 *    a buffer may grow only when the device asks for a larger block than any before.
 *  - No file or console I/O, no logging in steady state. The few log lines the design asks for
 *    (a failure reported once, a buffer that grows, an xrun) are the exceptions.
 *  - No waiting, except on the short critical sections the design names: the resampling
 *    wrapper's mutex, the application's state mutex and its decoded-block mutex, taken in that
 *    order, each held by other threads only for a store, a read, or the building of a new
 *    stretcher when a file is opened; and the wrapper's source mutex, held by other threads
 *    only around one notification of the source. JACK's process callback only try-locks its own
 * mutex.
 *  - No exception leaves a callback: the back-end catches at its boundary, logs once and plays
 *    silence for that cycle.
 */
class ApplicationPlaybackSource
{
public:
    virtual ~ApplicationPlaybackSource() = default;

    /// Name under which the back-end registers its client with the sound server.
    virtual std::string getClientName() const = 0;

    /// Rate in Hz at which the source produces audio; 0 means no preference.
    virtual int getApplicationSampleRate() const = 0;

    /// Channels the source produces; 0 means no preference.
    virtual int getApplicationChannelCount() const = 0;

    /// The device's block size in frames per callback, when known.
    virtual void setSystemPlaybackBlockSize(int frames) = 0;

    /// The rate in Hz at which the device plays.
    virtual void setSystemPlaybackSampleRate(int rate) = 0;

    /// The channel count that the device will ask for in getSourceSamples.
    virtual void setSystemPlaybackChannelCount(int channels) = 0;

    /// The device's output latency in frames.
    virtual void setSystemPlaybackLatency(int frames) = 0;

    /**
     * Fill each of the nchannels buffers with up to nframes non-interleaved samples and return
     * the number of frames supplied. Called on the device's callback thread.
     */
    virtual int getSourceSamples(float *const *samples, int nchannels, int nframes) = 0;

    /// Peak absolute sample values of the block just played, after gain and balance.
    virtual void setOutputLevels(float peakLeft, float peakRight) = 0;

    /// The device reported an overrun or underrun.
    virtual void audioProcessingOverload() = 0;

    /**
     * The device's sound server has gone (it stopped, was killed or no longer answers): the
     * device plays nothing from now on, and only opening a device again reconnects. Called at
     * most once per device, on one of the back-end's own threads, never while the device is
     * being closed.
     */
    virtual void audioServerGone() { }
};

} // namespace zelvane
