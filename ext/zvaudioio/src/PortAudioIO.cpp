#include "PortAudioIO.h"

#include "ApplicationPlaybackSource.h"
#include "ApplicationRecordTarget.h"
#include "AudioIOLog.h"
#include "BoundedCall.h"
#include "CallbackGuard.h"
#include "Gains.h"
#include "OutputBlock.h"

#include "common/Allocators.h"
#include "common/VectorOps.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace zelvane {

// Whether PortAudio is initialised and whether that worked; guarded by paio_init_mutex.
bool paio_initialised = false;
bool paio_working = false;
std::mutex paio_init_mutex;

namespace {

// Users of the library at the moment (targets and device listings); it is terminated when the
// last one lets go, so that closing one target never closes another's stream.
int paio_users = 0;
// A failed initialisation is not retried.
bool paio_failed = false;

void log(const std::string &message)
{
    Log::log("PortAudioIO: " + message);
}

// Opening a device initialises the library, which opens every ALSA device once, and a call into
// it now and then never returns (while a JACK server runs, ALSA's "jack" device can leave the
// JACK client library waiting for good). Whoever waits for the library (the window, the user's
// quit) waits this long at most; a call that has not returned by then is left to finish alone.
// Opening takes as long as listing the devices, which a loaded machine may take seconds for: the
// same time as the device listing's helper gets.
constexpr std::chrono::milliseconds openLimit(10000);
// Starting, stopping and closing a stream.
constexpr std::chrono::milliseconds callLimit(2000);

// Calls left unfinished that have not returned yet. While there are any, the library's locks are
// not to be trusted and it is not called (targets fail to open, the device list is empty). A
// call that returns late has let go of the library, which is called again from then on. (A call
// on a stream whose JACK server was killed does not return for minutes, or at all.)
std::atomic<int> callsUnfinished{0};

const char *const notAnsweringError
        = "Failed to open PortAudio stream: PortAudio has not answered an earlier call, and "
          "cannot be used until it does; restart the program to use PortAudio again";

void callLeftUnfinished()
{
    ++callsUnfinished;
}

// On the thread of a call that was left unfinished, once it has returned after all.
void callReturnedLate(const std::string &what)
{
    log("NOTE: PortAudio has returned from the " + what
        + " after all; it is called again from now on");
    --callsUnfinished;
}

// The private parts of targets whose calls were left unfinished: the library may still call
// back with their addresses. Held here so that they stay reachable, as they are meant to live as
// long as the process.
void keepAbandoned(void *privatePart)
{
    static std::mutex mutex;
    static auto *kept = new std::vector<void *>; // never destroyed
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(privatePart);
}

// ALSA's messages (about each device it cannot open while the library looks at them all) go to
// this layer's log rather than to the terminal.
void alsaMessage(const char *file, int line, const char *function, int err, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    std::string message = std::string("ALSA lib ") + (file ? file : "") + ":" + std::to_string(line)
            + ":(" + (function ? function : "") + ") " + text;
    if (err != 0) {
        message += std::string(": ") + snd_strerror(err);
    }
    log(message);
}

// And so do the JACK client library's, which ALSA's "jack" device loads where it is installed.
void jackMessage(const char *message)
{
    log(std::string("JACK: ") + (message ? message : ""));
}

// The JACK client library, where it is installed; kept loaded.
void *jackLibrary()
{
    for (const char *soname : {"libjack.so.1", "libjack.so.0", "libjack.so"}) {
        if (void *library = dlopen(soname, RTLD_NOW)) {
            return library;
        }
    }
    return nullptr;
}

void routeLibraryMessages()
{
    snd_lib_error_set_handler(alsaMessage);
    if (void *library = jackLibrary()) {
        using SetFunction = void (*)(void (*)(const char *));
        for (const char *name : {"jack_set_error_function", "jack_set_info_function"}) {
            if (auto set = reinterpret_cast<SetFunction>(dlsym(library, name))) {
                set(jackMessage);
            }
        }
    }
}

// PortAudio's JACK host opens a JACK client of its own when the library is initialised while a
// JACK server runs, and closes it when the library is terminated; a close that fails (as it does
// once that server has stopped, whether or not another has started since) aborts the process
// inside the library. The library does not say whether its client still has a server, so a
// client of ours on the same server tells: when its server shuts down, so has the library's.
// Once that has happened the library is never terminated again; it stays initialised for the
// rest of the process, and its other hosts (ALSA) go on working.
class JackServerWatch
{
public:
    // Starts watching the server that the library's JACK client was just opened on. A server
    // that cannot be reached now has gone since the library reached it.
    static JackServerWatch *start()
    {
        auto *watch = new JackServerWatch;
        watch->m_server = serverName();
        void *library = jackLibrary();
        using ClientOpen = void *(*)(const char *, int, int *, ...);
        using OnShutdown = void (*)(void *, void (*)(void *), void *);
        auto resolve = [library](const char *name) {
            return library ? dlsym(library, name) : nullptr;
        };
        auto open = reinterpret_cast<ClientOpen>(resolve("jack_client_open"));
        auto onShutdown = reinterpret_cast<OnShutdown>(resolve("jack_on_shutdown"));
        watch->m_clientName = reinterpret_cast<ClientName>(resolve("jack_get_client_name"));
        watch->m_uuidFor = reinterpret_cast<UuidFor>(resolve("jack_get_uuid_for_client_name"));
        watch->m_free = reinterpret_cast<Free>(resolve("jack_free"));
        int status = 0;
        // 1: never start a server
        watch->m_client
                = open && onShutdown && watch->m_clientName && watch->m_uuidFor && watch->m_free
                ? open("zvaudioio watch", 1, &status)
                : nullptr;
        if (watch->m_client) {
            onShutdown(watch->m_client, &JackServerWatch::shutDown, watch);
        } else {
            watch->m_gone = true;
        }
        watch->m_close = reinterpret_cast<Close>(resolve("jack_client_close"));
        // The client stays open for as long as the library may hold a client on the same server.
        return watch;
    }

    // Once the library has closed its client: a process that ends with a JACK client open
    // leaves what the client library holds in the machine's shared memory for good (the
    // metadata store's locks, which run out after a few hundred such runs, for every JACK
    // client of the machine).
    ~JackServerWatch()
    {
        if (m_client && m_close) {
            m_close(m_client);
        }
    }

    // The server's shutdown reaches the client on a thread of the client library's, which may
    // not have run yet when the server has only just gone: a question to the server settles it.
    // Whether it watches the server that a client opened now would go to.
    bool watchesTheServerNamedNow() const { return m_server == serverName(); }

    bool gone()
    {
        if (!m_gone) {
            char *uuid = m_uuidFor(m_client, m_clientName(m_client));
            if (uuid) {
                m_free(uuid);
            } else {
                m_gone = true;
            }
        }
        return m_gone;
    }

private:
    using ClientName = char *(*)(void *);
    using UuidFor = char *(*)(void *, const char *);
    using Free = void (*)(void *);
    using Close = int (*)(void *);

    static void shutDown(void *watch) { static_cast<JackServerWatch *>(watch)->m_gone = true; }

    // The name by which the client library finds the server (its default one when unset).
    static std::string serverName()
    {
        const char *name = getenv("JACK_DEFAULT_SERVER");
        return name ? name : "";
    }

    std::string m_server;

    void *m_client = nullptr;
    ClientName m_clientName = nullptr;
    UuidFor m_uuidFor = nullptr;
    Free m_free = nullptr;
    Close m_close = nullptr;
    std::atomic<bool> m_gone{false};
};

// Whether the library, as initialised now, holds a JACK client; and the watch on the server of
// the newest such client (earlier watches, of servers that have gone, are kept reachable here
// too, since their clients may still call back). Guarded by paio_init_mutex.
bool paio_jack_client = false;
std::vector<JackServerWatch *> jackWatches;

bool initialise()
{
    std::lock_guard<std::mutex> lock(paio_init_mutex);
    if (paio_failed) {
        return false;
    }
    if (!paio_initialised) {
        routeLibraryMessages();
        const PaError err = Pa_Initialize();
        paio_initialised = true;
        paio_working = (err == paNoError);
        if (!paio_working) {
            log("ERROR: Failed to initialize PortAudio");
            paio_failed = true;
            return false;
        }
        paio_jack_client = Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
        // A watch whose server is still up also watches the library's new client, which went
        // to the same server.
        if (paio_jack_client
            && (jackWatches.empty() || !jackWatches.back()->watchesTheServerNamedNow()
                || jackWatches.back()->gone())) {
            jackWatches.push_back(JackServerWatch::start());
        }
    }
    ++paio_users;
    return true;
}

void deinitialise()
{
    std::lock_guard<std::mutex> lock(paio_init_mutex);
    if (paio_initialised && paio_working && paio_users > 0 && --paio_users == 0) {
        if (paio_jack_client && jackWatches.back()->gone()) {
            static bool told = false;
            if (!told) {
                told = true;
                log("NOTE: the JACK server that PortAudio connected to has stopped; PortAudio "
                    "cannot close its JACK client and is left initialised");
            }
            return;
        }
        Pa_Terminate();
        paio_initialised = false;
        // The library's client has gone with its server's consent: the watch on that server
        // goes too (earlier watches, of servers that have gone, are kept).
        if (paio_jack_client) {
            delete jackWatches.back();
            jackWatches.pop_back();
        }
    }
}

// Whether the JACK server of the library's JACK host, as initialised now, has gone.
bool jackHostServerGone()
{
    std::lock_guard<std::mutex> lock(paio_init_mutex);
    return paio_jack_client && !jackWatches.empty() && jackWatches.back()->gone();
}

// The device list with its log lines; PortAudio must be initialised.
std::vector<std::string> listDevices(bool record)
{
    std::vector<std::string> names;
    const int count = Pa_GetDeviceCount();
    if (count < 0) {
        log(std::string("error in retrieving device list: ") + Pa_GetErrorText(count));
        return names;
    }
    log("have " + std::to_string(count) + " device(s)");
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info) {
            continue;
        }
        log(std::to_string(i + 1) + "/" + std::to_string(count) + ": " + "\"" + info->name + "\","
            + " channels in " + std::to_string(info->maxInputChannels) + ", out "
            + std::to_string(info->maxOutputChannels) + ", default rate "
            + std::to_string(info->defaultSampleRate));
        if ((record ? info->maxInputChannels : info->maxOutputChannels) > 0) {
            names.push_back(info->name);
        }
    }
    return names;
}

PaDeviceIndex getDeviceIndex(const std::string &name, bool record)
{
    log("getDeviceIndex: name = \"" + name + "\", record = " + (record ? "1" : "0"));
    if (!name.empty()) {
        const int count = Pa_GetDeviceCount();
        if (count < 0) {
            log(std::string("error in retrieving device index: ") + Pa_GetErrorText(count));
        } else {
            for (int i = 0; i < count; ++i) {
                const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
                if (info && name == info->name
                    && (record ? info->maxInputChannels : info->maxOutputChannels) > 0) {
                    return i;
                }
            }
        }
    }
    return record ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

} // namespace

// What the source and the record target ask for, read before the library is called.
struct Wanted
{
    bool source = false;
    int sourceRate = 0;
    int sourceChannels = 0;
    bool target = false;
    int targetRate = 0;
    int targetChannels = 0;
};

// The stream as opened, and everything learnt on the way; made on a thread of its own.
struct Opened
{
    PaStream *stream = nullptr;
    std::string error;
    double sampleRate = 0.0;
    int appPlaybackChannels = 2;
    int appRecordChannels = 2;
    int deviceInputChannels = 0;
    int deviceOutputChannels = 0;
    int inputLatency = 0;
    int outputLatency = 0;
    int bufferSize = 0;
    bool initialised = false;
    bool jackHost = false; // the stream plays through the library's JACK host
};

class PortAudioIO::D
{
public:
    D(PortAudioIO *owner, Mode mode)
        : m_owner(owner)
        , m_mode(mode)
    { }

    PortAudioIO *m_owner;
    PaStream *m_stream = nullptr;
    Mode m_mode;
    int m_bufferSize = 0; // frames per callback as far as known; 0 = not yet known
    double m_sampleRate = 0.0;
    int m_appPlaybackChannels = 2;
    int m_appRecordChannels = 2;
    int m_deviceInputChannels = 0;
    int m_deviceOutputChannels = 0;
    int m_inputLatency = 0;  // frames
    int m_outputLatency = 0; // frames
    bool m_prioritySet = false;
    bool m_suspended = false;
    float **m_buffers = nullptr; // m_bufferChannels x m_bufferSize
    int m_bufferChannels = 0;
    std::vector<float> m_gains; // one per device output channel
    std::string m_startupError;
    bool m_initialised = false; // this object holds a use of the library
    bool m_jackHost = false;    // the stream plays through the library's JACK host
    // The stream's JACK server has gone: the stream is not called again (its stop and its close
    // would wait for that server's process cycle for good), and this object is kept.
    bool m_orphaned = false;
    CallbackGuard m_guard{"PortAudioIO: "};

    // Taken by the callback with a try, and by the owner's thread only to set one of the flags
    // below: from then on the callback plays silence and touches nothing but this object.
    std::mutex m_callbackMutex;
    std::atomic<bool> m_closing{false};
    // A call into the library was left unfinished: this object is kept for the library's late
    // calls, and the stream is not called again.
    std::atomic<bool> m_abandoned{false};

    ApplicationPlaybackSource *source() const { return m_owner->m_source; }
    ApplicationRecordTarget *target() const { return m_owner->m_target; }

    static Opened open(D *d, Mode mode, const std::string &recordDevice,
                       const std::string &playbackDevice, const Wanted &wanted);
    static PaError openStream(D *d, Mode mode, PaStream **stream, const PaStreamParameters *input,
                              const PaStreamParameters *output, double rate, unsigned long frames);
    // Runs a call on the stream, for the limit at most; a call that does not return in time
    // leaves this object abandoned.
    template<typename Call>
    bool callStream(const char *what, Call call, PaError &err);
    void abandon();
    int process(const void *input, void *output, unsigned long nframes);

    static int processStatic(const void *input, void *output, unsigned long nframes,
                             const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *data)
    {
        return static_cast<D *>(data)->process(input, output, nframes);
    }
};

std::vector<std::string> PortAudioIO::getDeviceNames(bool record)
{
    if (callsUnfinished > 0 || !initialise()) {
        return {};
    }
    std::vector<std::string> names = listDevices(record);
    deinitialise();
    return names;
}

PaError PortAudioIO::D::openStream(D *d, Mode mode, PaStream **stream,
                                   const PaStreamParameters *input,
                                   const PaStreamParameters *output, double rate,
                                   unsigned long frames)
{
    switch (mode) {
    case ModePlayback:
        input = nullptr;
        break;
    case ModeRecord:
        output = nullptr;
        break;
    case ModeDuplex:
        break;
    default:
        return paNoError;
    }
    return Pa_OpenStream(stream, input, output, rate, frames, paNoFlag, processStatic, d);
}

// Initialises the library and opens the stream (not yet started), on the opening thread.
Opened PortAudioIO::D::open(D *d, Mode mode, const std::string &recordDevice,
                            const std::string &playbackDevice, const Wanted &wanted)
{
    Opened o;
    if (!initialise()) {
        return o;
    }
    o.initialised = true;

    listDevices(false);

    const PaDeviceIndex recordIndex = getDeviceIndex(recordDevice, true);
    const PaDeviceIndex playbackIndex = getDeviceIndex(playbackDevice, false);
    log("Obtained playback device index " + std::to_string(playbackIndex)
        + " and record device index " + std::to_string(recordIndex));

    const PaDeviceInfo *playbackInfo
            = playbackIndex >= 0 ? Pa_GetDeviceInfo(playbackIndex) : nullptr;
    const PaDeviceInfo *recordInfo = recordIndex >= 0 ? Pa_GetDeviceInfo(recordIndex) : nullptr;
    if (playbackInfo) {
        o.sampleRate = playbackInfo->defaultSampleRate;
        const PaHostApiInfo *host = Pa_GetHostApiInfo(playbackInfo->hostApi);
        o.jackHost = host && host->type == paJACK;
    }

    if (wanted.source) {
        if (wanted.sourceRate != 0) {
            o.sampleRate = wanted.sourceRate;
        }
        if (wanted.sourceChannels != 0) {
            o.appPlaybackChannels = wanted.sourceChannels;
        }
    }
    if (wanted.target) {
        if (wanted.targetRate != 0) {
            if (wanted.sourceRate != 0 && wanted.sourceRate != wanted.targetRate) {
                log("WARNING: Source and target both provide sample rates, but different ones "
                    "(source "
                    + std::to_string(wanted.sourceRate) + ", target "
                    + std::to_string(wanted.targetRate) + ") - using source rate");
            } else {
                o.sampleRate = wanted.targetRate;
            }
        }
        if (wanted.targetChannels != 0) {
            o.appRecordChannels = wanted.targetChannels;
        }
    }
    if (o.sampleRate == 0.0) {
        o.sampleRate = 44100.0;
    }

    o.deviceInputChannels = o.appRecordChannels;
    if (recordInfo && recordInfo->maxInputChannels > 0
        && recordInfo->maxInputChannels < o.deviceInputChannels) {
        o.deviceInputChannels = recordInfo->maxInputChannels;
    }
    o.deviceOutputChannels = o.appPlaybackChannels;
    if (playbackInfo && playbackInfo->maxOutputChannels > 0
        && playbackInfo->maxOutputChannels < o.deviceOutputChannels) {
        o.deviceOutputChannels = playbackInfo->maxOutputChannels;
    }

    PaStreamParameters input{}, output{};
    input.device = recordIndex;
    input.channelCount = o.deviceInputChannels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = 0.2;
    input.hostApiSpecificStreamInfo = nullptr;
    output = input;
    output.device = playbackIndex;
    output.channelCount = o.deviceOutputChannels;

    const double rate = o.sampleRate;
    o.bufferSize = 0;
    PaError err
            = openStream(d, mode, &o.stream, &input, &output, rate, paFramesPerBufferUnspecified);
    if (err != paNoError) {
        o.bufferSize = 1024;
        err = openStream(d, mode, &o.stream, &input, &output, rate, 1024);
    }
    if (err != paNoError && !(o.deviceInputChannels == 2 && o.deviceOutputChannels == 2)) {
        log(std::string("WARNING: Failed to open PortAudio stream: ") + Pa_GetErrorText(err)
            + ": trying again with 2x2 configuration");
        o.deviceInputChannels = o.deviceOutputChannels = 2;
        input.channelCount = output.channelCount = 2;
        err = openStream(d, mode, &o.stream, &input, &output, rate, paFramesPerBufferUnspecified);
        o.bufferSize = 1024;
        if (err != paNoError) {
            err = openStream(d, mode, &o.stream, &input, &output, rate, 1024);
        }
    }
    if (err != paNoError) {
        o.error = std::string("Failed to open PortAudio stream: ") + Pa_GetErrorText(err);
        log("ERROR: " + o.error);
        o.stream = nullptr;
        o.initialised = false;
        deinitialise();
        return o;
    }

    if (const PaStreamInfo *info = Pa_GetStreamInfo(o.stream)) {
        o.inputLatency = int(info->inputLatency * rate + 0.001);
        o.outputLatency = int(info->outputLatency * rate + 0.001);
    }
    if (o.bufferSize == 0) {
        o.bufferSize = o.outputLatency != 0 ? o.outputLatency : o.inputLatency;
    }
    return o;
}

template<typename Call>
bool PortAudioIO::D::callStream(const char *what, Call call, PaError &err)
{
    if (m_orphaned || (m_jackHost && jackHostServerGone())) {
        if (!m_orphaned) {
            m_orphaned = true;
            log("NOTE: the JACK server of the stream has gone; the stream is left as it is and "
                "not called again");
        }
        err = paNoError;
        return true;
    }
    // The call keeps what it uses: it may outlive this object's owner.
    auto result = std::make_shared<PaError>(paNoError);
    PaStream *stream = m_stream;
    if (runBounded(
                callLimit, [call, stream, result] { *result = call(stream); },
                [what] { callReturnedLate(std::string("stream's ") + what); })) {
        err = *result;
        return true;
    }
    log(std::string("WARNING: PortAudio did not return from the stream's ") + what + " within "
        + std::to_string(callLimit.count())
        + " ms; it is left to finish by itself, and PortAudio is not called until it has");
    abandon();
    err = paTimedOut;
    return false;
}

PortAudioIO::PortAudioIO(Mode mode, ApplicationRecordTarget *target,
                         ApplicationPlaybackSource *source, std::string recordDevice,
                         std::string playbackDevice)
    : SystemAudioIO(mode, target, source)
    , m_d(std::make_unique<D>(this, mode))
{
    log("starting");
    if (callsUnfinished > 0) {
        m_d->m_startupError = notAnsweringError;
        log("ERROR: " + m_d->m_startupError);
        return;
    }

    Wanted wanted;
    if (m_source) {
        wanted.source = true;
        wanted.sourceRate = m_source->getApplicationSampleRate();
        wanted.sourceChannels = m_source->getApplicationChannelCount();
    }
    if (m_target) {
        wanted.target = true;
        wanted.targetRate = m_target->getApplicationSampleRate();
        wanted.targetChannels = m_target->getApplicationChannelCount();
    }

    // Kept by the opening thread too, which may outlive this constructor.
    auto opened = std::make_shared<Opened>();
    const bool done = runBounded(
            openLimit,
            [opened, d = m_d.get(), mode, recordDevice, playbackDevice, wanted] {
                *opened = D::open(d, mode, recordDevice, playbackDevice, wanted);
            },
            [opened] {
                // No one waits for the stream: it is closed unstarted, and the library let go.
                if (opened->stream) {
                    Pa_CloseStream(opened->stream);
                }
                if (opened->initialised) {
                    deinitialise();
                }
                callReturnedLate("opening of a stream");
            });
    if (!done) {
        // The stream is not started, so the library does not call back.
        callLeftUnfinished();
        m_d->m_startupError = "Failed to open PortAudio stream: PortAudio did not answer within "
                + std::to_string(openLimit.count()) + " ms";
        log("ERROR: " + m_d->m_startupError);
        return;
    }
    m_d->m_initialised = opened->initialised;
    m_d->m_jackHost = opened->jackHost;
    m_d->m_startupError = opened->error;
    if (!opened->stream) {
        return;
    }
    m_d->m_stream = opened->stream;
    m_d->m_sampleRate = opened->sampleRate;
    m_d->m_appPlaybackChannels = opened->appPlaybackChannels;
    m_d->m_appRecordChannels = opened->appRecordChannels;
    m_d->m_deviceInputChannels = opened->deviceInputChannels;
    m_d->m_deviceOutputChannels = opened->deviceOutputChannels;
    m_d->m_inputLatency = opened->inputLatency;
    m_d->m_outputLatency = opened->outputLatency;
    m_d->m_bufferSize = opened->bufferSize;
    log("block size " + std::to_string(m_d->m_bufferSize));

    const double rate = m_d->m_sampleRate;
    if (m_source) {
        m_source->setSystemPlaybackBlockSize(m_d->m_bufferSize);
        m_source->setSystemPlaybackSampleRate(int(std::lround(rate)));
        m_source->setSystemPlaybackLatency(m_d->m_outputLatency);
        m_source->setSystemPlaybackChannelCount(m_d->m_appPlaybackChannels);
    }
    if (m_target) {
        m_target->setSystemRecordBlockSize(m_d->m_bufferSize);
        m_target->setSystemRecordSampleRate(int(std::lround(rate)));
        m_target->setSystemRecordLatency(m_d->m_inputLatency);
        m_target->setSystemRecordChannelCount(m_d->m_appRecordChannels);
    }

    m_d->m_bufferChannels = std::max({m_d->m_appPlaybackChannels, m_d->m_appRecordChannels,
                                      m_d->m_deviceInputChannels, m_d->m_deviceOutputChannels});
    m_d->m_buffers = Varnule::allocate_and_zero_channels<float>(m_d->m_bufferChannels,
                                                                std::max(m_d->m_bufferSize, 1));
    m_d->m_bufferSize = std::max(m_d->m_bufferSize, 1);
    m_d->m_gains.assign(size_t(m_d->m_deviceOutputChannels), 1.f);

    PaError err = paNoError;
    if (!m_d->callStream("start", Pa_StartStream, err)) {
        m_d->m_startupError = "Failed to start PortAudio stream: PortAudio did not answer within "
                + std::to_string(callLimit.count()) + " ms";
        log("ERROR: " + m_d->m_startupError);
        return;
    }
    if (err != paNoError) {
        m_d->m_startupError
                = std::string("Failed to start PortAudio stream: ") + Pa_GetErrorText(err);
        log("ERROR: " + m_d->m_startupError);
        Pa_CloseStream(m_d->m_stream);
        m_d->m_stream = nullptr;
        m_d->m_initialised = false;
        deinitialise();
        return;
    }
    log("started successfully");
}

void PortAudioIO::D::abandon()
{
    callLeftUnfinished();
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_abandoned = true;
    m_stream = nullptr;
}

PortAudioIO::~PortAudioIO()
{
    if (m_d->m_stream) {
        {
            std::lock_guard<std::mutex> lock(m_d->m_callbackMutex);
            m_d->m_closing = true;
        }
        const bool suspended = m_d->m_suspended;
        const bool initialised = m_d->m_initialised;
        PaError err = paNoError;
        m_d->callStream(
                "close",
                [suspended, initialised](PaStream *stream) {
                    if (!suspended && Pa_StopStream(stream) != paNoError) {
                        log("ERROR: Failed to stop PortAudio stream");
                        if (Pa_AbortStream(stream) != paNoError) {
                            log("ERROR: Failed to abort PortAudio stream");
                        }
                    }
                    if (Pa_CloseStream(stream) != paNoError) {
                        log("ERROR: Failed to close PortAudio stream");
                    }
                    if (initialised) {
                        deinitialise();
                    }
                    return paNoError;
                },
                err);
        if (!m_d->m_abandoned) {
            m_d->m_stream = nullptr;
            Varnule::deallocate_channels(m_d->m_buffers, m_d->m_bufferChannels);
            m_d->m_buffers = nullptr;
            log("closed");
        }
    } else if (m_d->m_initialised && !m_d->m_abandoned) {
        deinitialise();
    }
    if (m_d->m_abandoned || m_d->m_orphaned) {
        keepAbandoned(m_d.release());
    }
}

int PortAudioIO::D::process(const void *input, void *output, unsigned long nframes)
{
    if (!m_prioritySet) {
        m_prioritySet = true;
        sched_param param{};
        param.sched_priority = 20;
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) {
            log("NOTE: successfully set RT scheduling class");
        } else {
            log("NOTE: couldn't set RT scheduling class");
        }
    }

    int n = nframes >= (1ul << 31) ? 0 : int(nframes);
    std::unique_lock<std::mutex> lock(m_callbackMutex, std::try_to_lock);
    if (!lock.owns_lock() || m_closing || m_abandoned) {
        // being closed or given up: the owner and its source may be gone
        if (output) {
            std::fill_n(static_cast<float *>(output), size_t(n) * size_t(m_deviceOutputChannels),
                        0.f);
        }
        return paContinue;
    }

    if ((!source() && !target()) || !m_stream) {
        return paContinue;
    }

    if (n > m_bufferSize) {
        const bool grown = m_guard.run([&] {
            m_buffers = Varnule::reallocate_and_zero_extend_channels(
                    m_buffers, m_bufferChannels, m_bufferSize, m_bufferChannels, n);
            m_bufferSize = n;
        });
        if (!grown) {
            // could not grow: play silence rather than overrun the buffers
            if (output) {
                std::fill_n(static_cast<float *>(output),
                            size_t(n) * size_t(m_deviceOutputChannels), 0.f);
            }
            return paContinue;
        }
    }

    if (target() && input) {
        Varnule::v_deinterleave(m_buffers, static_cast<const float *>(input), m_deviceInputChannels,
                                n);
        Varnule::v_reconfigure_channels_inplace(m_buffers, m_appRecordChannels,
                                                m_deviceInputChannels, n);
        const float left = peakOf(m_buffers[0], n);
        const float right = peakOf(m_buffers[m_appRecordChannels > 1 ? 1 : 0], n);
        m_guard.run([&] {
            target()->putSamples(m_buffers, m_appRecordChannels, n);
            target()->setInputLevels(left, right);
        });
    }

    if (!output) {
        return paContinue;
    }
    float *out = static_cast<float *>(output);
    if (!source()) {
        std::fill_n(out, size_t(n) * size_t(m_deviceOutputChannels), 0.f);
        return paContinue;
    }

    int got = 0;
    m_guard.run([&] { got = source()->getSourceSamples(m_buffers, m_appPlaybackChannels, n); });
    got = std::clamp(got, 0, n);
    if (got < n) {
        log("WARNING: requested " + std::to_string(n) + " from application source, received only "
            + std::to_string(got));
        for (int c = 0; c < m_appPlaybackChannels; ++c) {
            std::fill(m_buffers[c] + got, m_buffers[c] + n, 0.f);
        }
    }
    Varnule::v_reconfigure_channels_inplace(m_buffers, m_deviceOutputChannels,
                                            m_appPlaybackChannels, n);

    Gains::gainsFor(m_owner->m_outputGain, m_owner->m_outputBalance, size_t(m_deviceOutputChannels),
                    m_gains.data());
    applyGains(m_buffers, m_deviceOutputChannels, n, m_gains.data());
    const float left = peakOf(m_buffers[0], n);
    const float right = peakOf(m_buffers[m_deviceOutputChannels > 1 ? 1 : 0], n);
    Varnule::v_interleave(out, m_buffers, m_deviceOutputChannels, n);
    m_guard.run([&] { source()->setOutputLevels(left, right); });
    return paContinue;
}

void PortAudioIO::suspend()
{
    log("suspend called");
    if (m_d->m_suspended || !m_d->m_stream) {
        return;
    }
    PaError err = paNoError;
    if (!m_d->callStream("stop", Pa_StopStream, err) || err != paNoError) {
        log("ERROR: Failed to stop PortAudio stream");
    }
    m_d->m_suspended = true;
    log("suspended");
}

void PortAudioIO::resume()
{
    log("resume called");
    if (!m_d->m_suspended || !m_d->m_stream) {
        return;
    }
    PaError err = paNoError;
    if (!m_d->callStream("restart", Pa_StartStream, err) || err != paNoError) {
        log("ERROR: Failed to restart PortAudio stream");
    }
    m_d->m_suspended = false;
    log("resumed");
}

bool PortAudioIO::isSourceOK() const
{
    return m_d->m_mode == ModePlayback || m_d->m_stream != nullptr;
}

bool PortAudioIO::isTargetOK() const
{
    return m_d->m_mode == ModeRecord || m_d->m_stream != nullptr;
}

double PortAudioIO::getCurrentTime() const
{
    return m_d->m_stream ? Pa_GetStreamTime(m_d->m_stream) : 0.0;
}

std::string PortAudioIO::getStartupErrorString() const
{
    return m_d->m_startupError;
}

} // namespace zelvane
