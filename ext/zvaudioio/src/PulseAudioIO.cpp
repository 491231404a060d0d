/*
 * Connects to a PulseAudio server and moves interleaved 32-bit float audio between it and an
 * application source and target. The constructor picks rate and channel counts, starts a thread
 * that runs the PulseAudio main loop, and waits for that thread to report the setup as ready or
 * failed. After that the server's requests drive the work: write callbacks pull blocks from the
 * source, and read callbacks push captured blocks to the target. These callbacks run on the loop
 * thread with the loop mutex held, so calls from the owner's thread must first make that thread
 * give the mutex up. Destruction stops the thread before releasing the stream, context and loop.
 */
#include "PulseAudioIO.h"

#include "ApplicationPlaybackSource.h"
#include "ApplicationRecordTarget.h"
#include "AudioIOLog.h"
#include "CallbackGuard.h"
#include "Gains.h"
#include "OutputBlock.h"

#include "common/Allocators.h"
#include "common/VectorOps.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvane {

namespace {

void log(const std::string &message)
{
    Log::log("PulseAudioIO: " + message);
}

// How long the constructor waits for the server to accept the context and the stream.
constexpr auto connectTimeout = std::chrono::seconds(5);

// Largest block pulled from the source in one go: larger server requests are served in pieces
// of this size, so a request cannot make the callback allocate without bound.
constexpr int maxBlockSeconds = 2;

} // namespace

// Holds the connection state shared by the owner's thread and the loop thread. Its address is
// handed to PulseAudio as callback data, so it must outlive the registered callbacks; the
// destructor of the owner clears them before this object goes.
class PulseAudioIO::D
{
public:
    D(PulseAudioIO *owner, Mode mode)
        : m_owner(owner)
        , m_mode(mode)
    { }

    PulseAudioIO *m_owner;
    Mode m_mode;
    std::string m_clientName;

    // Where several of these are held, they are taken in the order loop, context, stream. Dispatch
    // already holds the loop mutex when a callback takes one of the others, so asking for the loop
    // mutex while holding the context or stream mutex could deadlock.
    std::mutex m_loopMutex;
    std::mutex m_contextMutex;
    std::mutex m_streamMutex;

    pa_mainloop *m_loop = nullptr;
    pa_mainloop_api *m_api = nullptr;
    pa_context *m_context = nullptr;
    // The streams are created on the loop thread when the context becomes ready, and stay null for
    // a direction with no channels. The destructor unreferences them once that thread has been
    // joined.
    pa_stream *m_in = nullptr;
    pa_stream *m_out = nullptr;
    pa_sample_spec m_captureSpec{};
    pa_sample_spec m_playbackSpec{};

    // Playback and capture share these buffers. That works because both use them on the loop
    // thread under the stream mutex, and neither expects the contents to survive between
    // callbacks.
    float **m_buffers = nullptr; // non-interleaved working buffers, m_bufferSize frames
    int m_bufferChannels = 0;
    float *m_interleaved = nullptr; // m_bufferChannels x m_bufferSize samples
    int m_bufferSize = 0;           // frames
    int m_rate = 0;                 // Hz
    int m_playbackChannels = 0;
    int m_captureChannels = 0;
    std::vector<float> m_gains; // one per playback channel, refilled on every write

    std::atomic<bool> m_done{false};
    std::atomic<bool> m_captureReady{false};
    std::atomic<bool> m_playbackReady{false};
    // Set by a thread that wants the loop mutex; it makes the loop thread sleep between poll and
    // dispatch instead of only yielding.
    std::atomic<bool> m_backoff{false};
    // Also read when the context becomes ready, so that a suspend made before the streams exist
    // still makes them start corked.
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_serverGone{false}; // the connection failed after it was set up

    // Written only by the constructor. The loop thread puts its own message in m_setupError under
    // the setup mutex, and the constructor copies it here.
    std::string m_startupError;
    std::thread m_thread;

    // The constructor waits here until the server has accepted or refused the connection.
    enum class Setup { Pending, Ready, Failed };
    std::mutex m_setupMutex; // taken last, only around the state below
    std::condition_variable m_setupCond;
    Setup m_setup = Setup::Pending;
    std::string m_setupError;
    bool m_ok = false; // connected and streams set up; fixed once the constructor returns

    CallbackGuard m_guard{"PulseAudioIO: "};

    ApplicationPlaybackSource *source() const { return m_owner->m_source; }
    ApplicationRecordTarget *target() const { return m_owner->m_target; }

    void threadRun();
    void contextStateChanged();
    void streamStateChanged(pa_stream *stream);
    void streamWrite(size_t nbytes);
    void streamRead();
    void overload();
    void setupFinished(Setup state, const std::string &error);
    // The connection or the stream failed: a failure of the setup, or, once the device plays,
    // the server gone.
    void failed(const std::string &error);
    void checkStreamsReady();
    void growBuffers(int frames);
    void pullBlock(int n, int c, float &left, float &right);
    void lockLoop(std::unique_lock<std::mutex> &lock);
    bool lockForStateChange(bool suspending, std::unique_lock<std::mutex> &loopLock,
                            std::unique_lock<std::mutex> &streamLock);
    pa_stream *createStream(bool playback, pa_stream_flags_t flags);

    // PulseAudio takes plain C function pointers, so these static functions turn the data pointer
    // back into the object and forward the call.
    static void contextStateChangedStatic(pa_context *, void *data)
    {
        static_cast<D *>(data)->contextStateChanged();
    }
    static void streamStateChangedStatic(pa_stream *stream, void *data)
    {
        static_cast<D *>(data)->streamStateChanged(stream);
    }
    static void streamWriteStatic(pa_stream *, size_t nbytes, void *data)
    {
        static_cast<D *>(data)->streamWrite(nbytes);
    }
    static void streamReadStatic(pa_stream *, size_t, void *data)
    {
        static_cast<D *>(data)->streamRead();
    }
    static void streamOverflowStatic(pa_stream *, void *data)
    {
        log("streamOverflowStatic: Overflow!");
        static_cast<D *>(data)->overload();
    }
    static void streamUnderflowStatic(pa_stream *, void *data)
    {
        log("streamUnderflowStatic: Underflow!");
        static_cast<D *>(data)->overload();
    }
};

PulseAudioIO::PulseAudioIO(Mode mode, ApplicationRecordTarget *target,
                           ApplicationPlaybackSource *source)
    : SystemAudioIO(mode, target, source)
    , m_d(std::make_unique<D>(this, mode))
{
    log("starting");

    m_d->m_clientName = m_source ? m_source->getClientName() : std::string("zvaudioio");

    m_d->m_loop = pa_mainloop_new();
    if (!m_d->m_loop) {
        m_d->m_startupError = "Failed to create PulseAudio main loop";
        log("ERROR: " + m_d->m_startupError);
        return;
    }
    m_d->m_api = pa_mainloop_get_api(m_d->m_loop);

    int rate = 0;
    // The source's rate wins over the target's, and 0 means no preference. With source 48000 and
    // target 44100 the result is 48000; with source 0 and target 48000 it is 48000; with both 0 it
    // falls back to 44100 below.
    if (m_source && m_source->getApplicationSampleRate() != 0) {
        rate = m_source->getApplicationSampleRate();
        log("application source requests sample rate " + std::to_string(rate)
            + ", will try to comply");
    }
    if (m_target && m_target->getApplicationSampleRate() != 0) {
        const int targetRate = m_target->getApplicationSampleRate();
        if (rate != 0 && rate != targetRate) {
            log("WARNING: Source and target both provide sample rates, but different ones (source "
                + std::to_string(rate) + ", target " + std::to_string(targetRate)
                + ") - using source rate");
        } else {
            log("application target requests sample rate " + std::to_string(targetRate)
                + ", will try to comply");
            rate = targetRate;
        }
    }
    if (rate == 0) {
        log("neither source nor target requested a sample rate, requesting default rate of 44100");
        rate = 44100;
    }
    m_d->m_rate = rate;

    // An application count of 0 means no preference and becomes 2. After this step a stored count
    // of 0 therefore means that the direction is unused, which is how the later code decides
    // whether to create a stream and wait for it.
    if (m_source) {
        m_d->m_playbackChannels = m_source->getApplicationChannelCount();
        if (m_d->m_playbackChannels == 0) {
            m_d->m_playbackChannels = 2;
        }
    }
    if (m_target) {
        m_d->m_captureChannels = m_target->getApplicationChannelCount();
        if (m_d->m_captureChannels == 0) {
            m_d->m_captureChannels = 2;
        }
    }

    m_d->m_playbackSpec.format = PA_SAMPLE_FLOAT32LE;
    m_d->m_playbackSpec.rate = uint32_t(rate);
    m_d->m_playbackSpec.channels = uint8_t(m_d->m_playbackChannels);
    // The capture format is copied from the playback one and differs only in its channel count, so
    // m_rate holds for either direction.
    m_d->m_captureSpec = m_d->m_playbackSpec;
    m_d->m_captureSpec.channels = uint8_t(m_d->m_captureChannels);

    // Starts with half a second of frames, for example 22050 at 44100 Hz. The channel count is the
    // larger of the two directions because they share the buffers.
    m_d->m_bufferSize = rate / 2;
    m_d->m_bufferChannels = std::max(m_d->m_playbackChannels, m_d->m_captureChannels);
    m_d->m_buffers
            = Varnule::allocate_and_zero_channels<float>(m_d->m_bufferChannels, m_d->m_bufferSize);
    m_d->m_interleaved
            = Varnule::allocate<float>(size_t(m_d->m_bufferChannels) * size_t(m_d->m_bufferSize));
    std::fill_n(m_d->m_interleaved, size_t(m_d->m_bufferChannels) * size_t(m_d->m_bufferSize), 0.f);
    m_d->m_gains.assign(size_t(m_d->m_playbackChannels), 1.f);

    m_d->m_context = pa_context_new(m_d->m_api, m_d->m_clientName.c_str());
    if (!m_d->m_context) {
        m_d->m_startupError = "Failed to create PulseAudio context object";
        log("ERROR: " + m_d->m_startupError);
        return;
    }

    // The callback is registered before connecting so that no state change is missed. The loop
    // thread does not run yet, which is why the context can be used here without the loop mutex.
    pa_context_set_state_callback(m_d->m_context, D::contextStateChangedStatic, m_d.get());
    if (pa_context_connect(m_d->m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        m_d->m_startupError = std::string("Failed to connect to PulseAudio server: ")
                + pa_strerror(pa_context_errno(m_d->m_context));
        log("ERROR: " + m_d->m_startupError);
        return;
    }

    m_d->m_thread = std::thread([this] { m_d->threadRun(); });
    log("started successfully");

    // The target is only worth handing out once the server has accepted the connection and
    // the stream: otherwise the automatic choice must move on to the next back-end.
    std::unique_lock<std::mutex> lock(m_d->m_setupMutex);
    // Only the setup mutex is held here, and the wait releases it, so the loop thread is free to
    // connect. The source and target can already be called on that thread while the constructor is
    // still waiting.
    if (!m_d->m_setupCond.wait_for(lock, connectTimeout,
                                   [this] { return m_d->m_setup != D::Setup::Pending; })) {
        // After a timeout the loop thread keeps running until destruction, and a late success does
        // not change m_ok, which stays false.
        m_d->m_startupError = "Timed out connecting to PulseAudio server";
    } else if (m_d->m_setup == D::Setup::Failed) {
        m_d->m_startupError = m_d->m_setupError;
    } else {
        m_d->m_ok = true;
    }
    lock.unlock();
    if (!m_d->m_ok) {
        log("ERROR: " + m_d->m_startupError);
    }
}

PulseAudioIO::~PulseAudioIO()
{
    log("closing");

    if (m_d->m_context) {
        if (m_d->m_thread.joinable()) {
            {
                // Taking all three mutexes means no callback is halfway through when m_done is
                // set. Callbacks and the loop thread test that flag before doing further work.
                std::unique_lock<std::mutex> loopLock;
                m_d->lockLoop(loopLock);
                std::lock_guard<std::mutex> contextLock(m_d->m_contextMutex);
                std::lock_guard<std::mutex> streamLock(m_d->m_streamMutex);
                m_d->m_done = true;
                pa_mainloop_quit(m_d->m_loop, 0);
            }
            // The locks must be released before this join, because the loop thread needs the loop
            // mutex to get as far as its m_done test.
            m_d->m_thread.join();
        }
        // The loop thread has gone: nothing else touches the server objects now. Disconnect
        // before unreferencing, since the context and its streams hold references to each
        // other until they are unlinked.
        pa_context_set_state_callback(m_d->m_context, nullptr, nullptr);
        // Callbacks are cleared first because the disconnects below change states themselves.
        // Without that, an ordinary close would bring the context's terminated state to failed(),
        // which could tell the source that the server had gone.
        for (pa_stream *stream : {m_d->m_in, m_d->m_out}) {
            if (stream) {
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_set_write_callback(stream, nullptr, nullptr);
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_overflow_callback(stream, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream, nullptr, nullptr);
                // Only a stream that is being created or is ready has something to disconnect. One
                // whose connection was refused is just unreferenced.
                if (pa_stream_get_state(stream) == PA_STREAM_READY
                    || pa_stream_get_state(stream) == PA_STREAM_CREATING) {
                    pa_stream_disconnect(stream);
                }
                pa_stream_unref(stream);
            }
        }
        m_d->m_in = m_d->m_out = nullptr;
        pa_context_disconnect(m_d->m_context);
        pa_context_unref(m_d->m_context);
        m_d->m_context = nullptr;
    }
    // The loop is freed after the context, which was created on this loop's API and uses it until
    // it is released.
    if (m_d->m_loop) {
        pa_mainloop_free(m_d->m_loop);
        m_d->m_loop = nullptr;
    }

    Varnule::deallocate_channels(m_d->m_buffers, m_d->m_bufferChannels);
    free(m_d->m_interleaved);
    log("closed");
}

// Hands the loop mutex to the caller through the lock argument. The flag goes up before the wakeup
// so that the loop thread, on leaving its poll, finds it set and sleeps rather than competing for
// the mutex. Call it with neither the context nor the stream mutex held, and never from a
// callback, where the loop mutex is already owned.
void PulseAudioIO::D::lockLoop(std::unique_lock<std::mutex> &lock)
{
    // Ask the loop thread to leave its poll and sleep, so that the loop mutex comes free.
    m_backoff = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    pa_mainloop_wakeup(m_loop);
    lock = std::unique_lock<std::mutex>(m_loopMutex);
    m_backoff = false;
}

// Runs one prepare, poll and dispatch cycle per pass, and lets go of the loop mutex between poll
// and dispatch and again after dispatch. Those gaps are where other threads get in. m_done is
// tested again after each re-lock, since the destructor may have set it during a gap.
void PulseAudioIO::D::threadRun()
{
    while (true) {
        {
            std::lock_guard<std::mutex> lock(m_loopMutex);
            if (m_done) {
                return;
            }
            // Block until PulseAudio has work or another thread wakes the loop: every thread
            // that wants the loop mutex sets the back-off flag and wakes it first, so a short
            // timeout would only spin this thread (it cost 10-20% of a core, idle or playing).
            if (pa_mainloop_prepare(m_loop, -1) < 0) {
                log("ERROR: threadRun: Failure in pa_mainloop_prepare");
                return;
            }
            if (pa_mainloop_poll(m_loop) < 0) {
                log("ERROR: threadRun: Failure in pa_mainloop_poll");
                return;
            }
        }
        // A bare yield could let this thread take the mutex straight back. The 100 ms sleep gives
        // the waiting thread time to acquire it.
        if (m_backoff) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else {
            std::this_thread::yield();
        }
        {
            std::lock_guard<std::mutex> lock(m_loopMutex);
            if (m_done) {
                return;
            }
            // The context and stream callbacks run inside this call with the loop mutex held.
            // Source and target code reached from them must not call suspend, resume or
            // getCurrentTime on this object, since those lock the same non-recursive mutex.
            if (pa_mainloop_dispatch(m_loop) < 0) {
                log("ERROR: threadRun: Failure in pa_mainloop_dispatch");
                return;
            }
        }
        std::this_thread::yield();
    }
}

// The first result stands and later ones are ignored. If creating a stream fails, a ready report
// that follows cannot hide the failure from the waiting constructor.
void PulseAudioIO::D::setupFinished(Setup state, const std::string &error)
{
    std::lock_guard<std::mutex> lock(m_setupMutex);
    if (m_setup != Setup::Pending) {
        return;
    }
    m_setup = state;
    m_setupError = error;
    m_setupCond.notify_all();
}

// On the loop thread, with the context or the stream mutex held; never once the destructor has
// set m_done, after which the loop dispatches nothing.
void PulseAudioIO::D::failed(const std::string &error)
{
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(m_setupMutex);
        ready = m_setup == Setup::Ready;
    }
    if (!ready) {
        setupFinished(Setup::Failed, error);
        return;
    }
    if (m_serverGone.exchange(true)) {
        return; // the context and the stream both fail when the server goes
    }
    log("the connection to the server has gone (" + error
        + "); nothing plays until a device is opened again");
    // The source is called with the loop mutex still held, so it must not destroy this object from
    // inside the call: the destructor would wait for that mutex and then join the very thread it
    // is running on.
    m_guard.run([&] {
        if (source()) {
            source()->audioServerGone();
        }
    });
}

// A direction without channels counts as ready. With 2 playback and 0 capture channels, setup is
// complete as soon as the playback stream is ready; with 2 of each, whichever stream becomes ready
// last completes it.
void PulseAudioIO::D::checkStreamsReady()
{
    if ((m_playbackChannels == 0 || m_playbackReady)
        && (m_captureChannels == 0 || m_captureReady)) {
        setupFinished(Setup::Ready, "");
    }
}

void PulseAudioIO::D::contextStateChanged()
{
    std::lock_guard<std::mutex> lock(m_contextMutex);

    switch (pa_context_get_state(m_context)) {
    case PA_CONTEXT_READY: {
        log("contextStateChanged: Ready");
        // These timing flags have the library refresh the stream's timing and interpolate between
        // updates, which the latency and time queries elsewhere rely on.
        pa_stream_flags_t flags
                = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (m_suspended) {
            flags = pa_stream_flags_t(flags | PA_STREAM_START_CORKED);
        }
        if (m_captureChannels > 0) {
            m_in = createStream(false, flags);
        }
        if (m_playbackChannels > 0) {
            m_out = createStream(true, flags);
        }
        // Completes the setup at once when neither direction has channels, since no stream
        // callback would come to do it. Otherwise the streams still have to become ready.
        checkStreamsReady();
        break;
    }
    case PA_CONTEXT_TERMINATED:
        log("contextStateChanged: Terminated");
        failed("PulseAudio connection terminated");
        break;
    case PA_CONTEXT_FAILED: {
        const std::string error = pa_strerror(pa_context_errno(m_context));
        log("contextStateChanged: Error: " + error);
        failed("Failed to connect to PulseAudio server: " + error);
        break;
    }
    default:
        break;
    }
}

// Called with the context mutex held. Callbacks are attached before connecting so that no early
// state change or data request is lost. When connecting fails, the stream is still returned, so
// that it is stored and the destructor can unreference it.
pa_stream *PulseAudioIO::D::createStream(bool playback, pa_stream_flags_t flags)
{
    pa_stream *stream = pa_stream_new(m_context, playback ? "Playback" : "Capture",
                                      playback ? &m_playbackSpec : &m_captureSpec, nullptr);
    if (!stream) {
        log(playback ? "contextStateChanged: Failed to create playback stream"
                     : "contextStateChanged: Failed to create capture stream");
        setupFinished(Setup::Failed,
                      playback ? "Failed to create PulseAudio playback stream"
                               : "Failed to create PulseAudio capture stream");
        return nullptr;
    }
    pa_stream_set_state_callback(stream, streamStateChangedStatic, this);
    if (playback) {
        pa_stream_set_write_callback(stream, streamWriteStatic, this);
    } else {
        pa_stream_set_read_callback(stream, streamReadStatic, this);
    }
    pa_stream_set_overflow_callback(stream, streamOverflowStatic, this);
    pa_stream_set_underflow_callback(stream, streamUnderflowStatic, this);
    const int rc = playback
            ? pa_stream_connect_playback(stream, nullptr, nullptr, flags, nullptr, nullptr)
            : pa_stream_connect_record(stream, nullptr, nullptr, flags);
    if (rc < 0) {
        log(playback ? "contextStateChanged: Failed to connect playback stream"
                     : "contextStateChanged: Failed to connect record stream");
        setupFinished(Setup::Failed,
                      playback ? "Failed to connect PulseAudio playback stream"
                               : "Failed to connect PulseAudio record stream");
    }
    return stream;
}

// Reports the agreed format and latency to the application side when a stream becomes ready, and
// passes a stream failure on to failed(). It holds the stream mutex throughout, and does nothing
// once m_done is set.
void PulseAudioIO::D::streamStateChanged(pa_stream *stream)
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_done) {
        return;
    }

    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
        // m_out is already assigned here, because the ready state arrives in a later dispatch than
        // the one that created the stream. Any other stream must be the capture one.
        const bool playback = (stream == m_out);
        pa_usec_t latency = 0;
        int negative = 0;
        if (playback) {
            log("streamStateChanged: Playback ready");
            m_playbackReady = true;
            if (source()) {
                source()->setSystemPlaybackSampleRate(m_rate);
                source()->setSystemPlaybackChannelCount(m_playbackChannels);
            }
        } else {
            log("streamStateChanged: Capture ready");
            m_captureReady = true;
            if (target()) {
                target()->setSystemRecordSampleRate(m_rate);
                target()->setSystemRecordChannelCount(m_captureChannels);
            }
        }
        // Timing data may not have arrived yet, so a failed query is only logged. For playback,
        // streamWrite asks again on each request.
        if (pa_stream_get_latency(stream, &latency, &negative) != 0) {
            log(playback ? "streamStateChanged: Failed to query playback latency"
                         : "streamStateChanged: Failed to query record latency");
        } else {
            // Converts microseconds to frames: 50000 usec at 44100 Hz gives 2205.
            const int frames = int(double(m_rate) * double(latency) / 1000000.0);
            log(std::string(playback ? "playback latency = " : "record latency = ")
                + std::to_string(latency) + " usec, " + std::to_string(frames) + " frames");
            if (playback && source()) {
                source()->setSystemPlaybackLatency(frames);
            } else if (!playback && target()) {
                target()->setSystemRecordLatency(frames);
            }
        }
        // Comes after the rate, channel count and latency reports, so a constructor that returns
        // successfully has already passed the format on to the source and target.
        checkStreamsReady();
        break;
    }
    case PA_STREAM_FAILED: {
        const std::string error = pa_strerror(pa_context_errno(m_context));
        log("streamStateChanged: Error: " + error);
        failed("Failed to open PulseAudio stream: " + error);
        break;
    }
    default:
        break;
    }
}

void PulseAudioIO::D::overload()
{
    if (target()) {
        target()->audioProcessingOverload();
    }
    if (source()) {
        source()->audioProcessingOverload();
    }
}

// Enlarges both working buffers to the given number of frames, keeping the channel count.
// m_bufferSize is updated last, so it does not claim more room than the buffers have if an
// allocation fails partway. The caller holds the stream mutex.
void PulseAudioIO::D::growBuffers(int frames)
{
    m_buffers = Varnule::reallocate_and_zero_extend_channels(
            m_buffers, m_bufferChannels, m_bufferSize, m_bufferChannels, frames);
    float *interleaved = Varnule::allocate<float>(size_t(m_bufferChannels) * size_t(frames));
    std::fill_n(interleaved, size_t(m_bufferChannels) * size_t(frames), 0.f);
    free(m_interleaved);
    m_interleaved = interleaved;
    m_bufferSize = frames;
}

// Fills m_interleaved with n frames from the source, with gain and balance applied. It needs a
// non-null source, the stream mutex, n no larger than m_bufferSize and c equal to the playback
// channel count, which is the size of m_gains. The peaks are merged into left and right, so the
// caller can accumulate them over several blocks.
void PulseAudioIO::D::pullBlock(int n, int c, float &left, float &right)
{
    int got = 0;
    m_guard.run([&] { got = source()->getSourceSamples(m_buffers, c, n); });
    // The source may deliver less than asked, and the rest is filled with silence. If n is 1000
    // and 600 frames arrive, the last 400 are zeroed, so stale samples from an earlier block are
    // not played.
    got = std::clamp(got, 0, n);
    for (int ch = 0; ch < c; ++ch) {
        std::fill(m_buffers[ch] + got, m_buffers[ch] + n, 0.f);
    }

    // Gains are worked out again for every block, so a change of volume or balance is heard from
    // the next block on.
    Gains::gainsFor(m_owner->m_outputGain, m_owner->m_outputBalance, size_t(c), m_gains.data());
    applyGains(m_buffers, c, n, m_gains.data());
    left = std::max(left, peakOf(m_buffers[0], n));
    // Mono has no second channel, so channel 0 supplies the right level too.
    right = std::max(right, peakOf(m_buffers[c > 1 ? 1 : 0], n));

    Varnule::v_interleave(m_interleaved, m_buffers, c, n);
}

// Serves one server request in full, in pieces that fit the working buffers. The size check keeps
// the later conversions to int within range.
void PulseAudioIO::D::streamWrite(size_t nbytes)
{
    if (nbytes >= (size_t(1) << 31)) {
        return;
    }

    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_done || !source() || !m_out) {
        return;
    }

    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_out, &latency, &negative) == 0) {
        const int frames = int(double(latency) / 1000000.0 * double(m_rate));
        if (frames > 0) {
            m_guard.run([&] { source()->setSystemPlaybackLatency(frames); });
        }
    }

    const int c = m_playbackChannels;
    if (c == 0) {
        return;
    }
    // Bytes become whole frames: 800000 bytes of stereo float are 100000 frames. At 44100 Hz the
    // buffers then grow from 22050 to the two-second limit of 88200, and the loop below writes
    // 88200 frames followed by 11800.
    int remaining = int(nbytes / (sizeof(float) * size_t(c)));
    if (remaining > m_bufferSize) {
        const int grown = std::min(remaining, std::max(m_bufferSize, m_rate * maxBlockSeconds));
        if (grown > m_bufferSize) {
            m_guard.run([&] { growBuffers(grown); });
        }
    }

    float left = 0.f, right = 0.f;
    while (remaining > 0) {
        const int n = std::min(remaining, m_bufferSize);
        pullBlock(n, c, left, right);
        // With no free callback given, the library copies the data, so the same interleaved buffer
        // can be refilled for the next piece.
        pa_stream_write(m_out, m_interleaved, size_t(n) * size_t(c) * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE);
        remaining -= n;
    }

    // Levels are sent once per request and hold the highest peak over all its pieces.
    m_guard.run([&] { source()->setOutputLevels(left, right); });
}

// Takes one captured fragment from the stream and passes it to the target along with its peak
// levels. An empty stream returns early without a drop, because there is no fragment to release.
void PulseAudioIO::D::streamRead()
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_done || !target() || !m_in) {
        return;
    }
    const void *data = nullptr;
    size_t nbytes = 0;
    if (pa_stream_peek(m_in, &data, &nbytes) != 0 || nbytes == 0) {
        return;
    }
    const int c = m_captureChannels;
    const int expected = int(nbytes / (sizeof(float) * size_t(c)));
    // Capture does not enlarge the buffers. Frames beyond m_bufferSize are left out, since the
    // drop below releases the whole fragment.
    int frames = std::min(expected, m_bufferSize);
    if (frames < expected) {
        log("WARNING: streamRead: read " + std::to_string(frames) + " frames, expected "
            + std::to_string(expected));
    }
    // A null pointer with a non-zero size marks a gap in the recording. It is delivered as silence
    // of the same length so that the target's timeline keeps its place.
    if (data) {
        Varnule::v_deinterleave(m_buffers, static_cast<const float *>(data), c, frames);
    } else {
        for (int ch = 0; ch < c; ++ch) {
            std::fill_n(m_buffers[ch], frames, 0.f); // a hole in the capture
        }
    }
    pa_stream_drop(m_in);
    const float left = peakOf(m_buffers[0], frames);
    const float right = peakOf(m_buffers[c > 1 ? 1 : 0], frames);
    m_guard.run([&] {
        target()->putSamples(m_buffers, c, frames);
        target()->setInputLevels(left, right);
    });
}

// Returns true with the loop and stream mutexes held in the caller's locks, or false when there is
// no loop, the state is already the wanted one, or the object is closing. The back-off flag is
// cleared on each path that set it.
bool PulseAudioIO::D::lockForStateChange(bool suspending, std::unique_lock<std::mutex> &loopLock,
                                         std::unique_lock<std::mutex> &streamLock)
{
    if (!m_loop) {
        return false;
    }
    m_backoff = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    pa_mainloop_wakeup(m_loop);
    {
        // The context mutex is released again before the loop mutex is requested. The loop thread
        // takes them in the opposite order, so holding on to this one could deadlock.
        std::lock_guard<std::mutex> lock(m_contextMutex);
        if (m_suspended == suspending) {
            m_backoff = false; // nothing to do: do not leave the loop thread sleeping
            return false;
        }
    }
    loopLock = std::unique_lock<std::mutex>(m_loopMutex);
    streamLock = std::unique_lock<std::mutex>(m_streamMutex);
    m_backoff = false;
    return !m_done;
}

namespace {

// Drops our reference without cancelling the operation, which still completes on the loop thread.
// A null pointer means the operation could not be started.
void finish(pa_operation *op)
{
    if (op) {
        pa_operation_unref(op);
    }
}

} // namespace

// Corks each stream and then flushes it, so audio buffered before the pause is thrown away rather
// than heard on resuming. Calling it again while suspended has no effect.
void PulseAudioIO::suspend()
{
    std::unique_lock<std::mutex> loopLock, streamLock;
    if (!m_d->lockForStateChange(true, loopLock, streamLock)) {
        return;
    }
    for (pa_stream *stream : {m_d->m_in, m_d->m_out}) {
        if (stream) {
            finish(pa_stream_cork(stream, 1, nullptr, nullptr));
            finish(pa_stream_flush(stream, nullptr, nullptr));
        }
    }
    m_d->m_suspended = true;
}

void PulseAudioIO::resume()
{
    std::unique_lock<std::mutex> loopLock, streamLock;
    if (!m_d->lockForStateChange(false, loopLock, streamLock)) {
        return;
    }
    // Capture is flushed before it is uncorked, so the target gets no audio left over from before
    // or during the pause. Playback needs only uncorking, as suspend has already flushed it.
    if (m_d->m_in) {
        finish(pa_stream_flush(m_d->m_in, nullptr, nullptr));
        finish(pa_stream_cork(m_d->m_in, 0, nullptr, nullptr));
    }
    if (m_d->m_out) {
        finish(pa_stream_cork(m_d->m_out, 0, nullptr, nullptr));
    }
    m_d->m_suspended = false;
}

// A playback-only object needs no source device, so this is true there even if the connection
// failed.
bool PulseAudioIO::isSourceOK() const
{
    return m_d->m_mode == ModePlayback || m_d->m_ok;
}

// Becomes true when the capture stream is first ready and is not reset afterwards, so it does not
// show whether the server is still there.
bool PulseAudioIO::isSourceReady() const
{
    return m_d->m_captureReady;
}

// The mirror of isSourceOK: in record-only mode the result does not depend on the connection.
bool PulseAudioIO::isTargetOK() const
{
    return m_d->m_mode == ModeRecord || m_d->m_ok;
}

bool PulseAudioIO::isTargetReady() const
{
    return m_d->m_playbackReady;
}

// Gives the playback stream's time in seconds, or 0 when there is no running connection, no
// playback stream or no timing data yet.
double PulseAudioIO::getCurrentTime() const
{
    if (!m_d->m_loop || !m_d->m_thread.joinable()) {
        return 0.0;
    }
    // The stream's timing data is updated by the loop thread: read it while that is parked.
    std::unique_lock<std::mutex> loopLock;
    m_d->lockLoop(loopLock);
    std::lock_guard<std::mutex> streamLock(m_d->m_streamMutex);
    pa_usec_t usec = 0;
    if (!m_d->m_out || pa_stream_get_time(m_d->m_out, &usec) != 0) {
        return 0.0;
    }
    return double(usec) / 1000000.0;
}

// Empty after a successful setup. Losing the server later does not change it; that is reported
// through the source instead.
std::string PulseAudioIO::getStartupErrorString() const
{
    return m_d->m_startupError;
}

} // namespace zelvane
