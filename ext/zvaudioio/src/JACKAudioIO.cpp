#include "JACKAudioIO.h"

#include "ApplicationPlaybackSource.h"
#include "ApplicationRecordTarget.h"
#include "AudioFactory.h"
#include "AudioIOLog.h"
#include "BoundedCall.h"
#include "CallbackGuard.h"
#include "Gains.h"
#include "OutputBlock.h"

// Types and declarations only: the library itself is loaded by name at run time.
#include <jack/jack.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace zelvane {

namespace {

void log(const std::string &message)
{
    Log::log("JACKAudioIO: " + message);
}

void logLibraryMessage(const char *message)
{
    log(std::string("JACK: ") + (message ? message : ""));
}

// Closing a client now and then never returns: one of the library's own threads, cancelled by
// the close, has ended holding a lock of the library's that the close then waits for; and
// deactivating it waits for the server, which may not answer. Whoever
// deletes the back-end (the user quitting, or choosing another device) waits this long at most;
// a close that has not finished by then is left to go on alone.
constexpr std::chrono::milliseconds closeLimit(2000);

// Set once a close has been left unfinished: the library's locks are then not to be trusted, and
// no client is opened after it (the back-end reports that it cannot connect).
std::atomic<bool> closeLeftUnfinished{false};

// The private part of the back-end whose close was left unfinished. It is kept for the library's
// late calls, and held here so that it stays reachable: it is meant to live as long as the
// process, and a leak checker is not to report it.
std::atomic<void *> abandonedPrivatePart{nullptr};

} // namespace

// The library loader's process-wide state, guarded by its own mutex.
namespace symbolLoader {
void *library = nullptr;
bool attempted = false;
std::map<const char *, void *> symbols;
std::mutex mutex;
} // namespace symbolLoader

void *symbol(const char *name)
{
    using namespace symbolLoader;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = symbols.find(name);
    if (it != symbols.end()) {
        return it->second;
    }
    if (!library) {
        if (attempted) {
            return nullptr;
        }
        attempted = true;
        const char *error = nullptr;
        for (const char *soname : {"libjack.so.1", "libjack.so.0", "libjack.so"}) {
            library = dlopen(soname, RTLD_NOW);
            if (library) {
                break;
            }
            error = dlerror();
        }
        if (!library) {
            std::cerr << "WARNING: Failed to load JACK library: " << (error ? error : "")
                      << " (tried .so, .so.0, .so.1)" << std::endl;
            return nullptr;
        }
    }
    dlerror();
    void *address = dlsym(library, name);
    if (!address) {
        const char *error = dlerror();
        std::cerr << "WARNING: JACKPlaybackTarget: Failed to locate symbol " << name << ": "
                  << (error ? error : "") << std::endl;
    }
    symbols[name] = address;
    return address;
}

namespace {

// Every entry point the back-end uses, resolved once before the client is activated, so that
// the process thread never consults the loader.
struct Jack
{
    template<typename F>
    static F get(const char *name)
    {
        return reinterpret_cast<F>(symbol(name));
    }

    decltype(&::jack_client_open) client_open = get<decltype(client_open)>("jack_client_open");
    decltype(&::jack_get_buffer_size) get_buffer_size
            = get<decltype(get_buffer_size)>("jack_get_buffer_size");
    decltype(&::jack_get_sample_rate) get_sample_rate
            = get<decltype(get_sample_rate)>("jack_get_sample_rate");
    decltype(&::jack_set_xrun_callback) set_xrun_callback
            = get<decltype(set_xrun_callback)>("jack_set_xrun_callback");
    decltype(&::jack_set_process_callback) set_process_callback
            = get<decltype(set_process_callback)>("jack_set_process_callback");
    decltype(&::jack_on_shutdown) on_shutdown = get<decltype(on_shutdown)>("jack_on_shutdown");
    decltype(&::jack_activate) activate = get<decltype(activate)>("jack_activate");
    decltype(&::jack_get_ports) get_ports = get<decltype(get_ports)>("jack_get_ports");
    decltype(&::jack_port_register) port_register
            = get<decltype(port_register)>("jack_port_register");
    decltype(&::jack_port_get_latency_range) port_get_latency_range
            = get<decltype(port_get_latency_range)>("jack_port_get_latency_range");
    decltype(&::jack_port_name) port_name = get<decltype(port_name)>("jack_port_name");
    decltype(&::jack_connect) connect = get<decltype(connect)>("jack_connect");
    decltype(&::jack_port_unregister) port_unregister
            = get<decltype(port_unregister)>("jack_port_unregister");
    decltype(&::jack_port_get_buffer) port_get_buffer
            = get<decltype(port_get_buffer)>("jack_port_get_buffer");
    decltype(&::jack_frame_time) frame_time = get<decltype(frame_time)>("jack_frame_time");
    decltype(&::jack_deactivate) deactivate = get<decltype(deactivate)>("jack_deactivate");
    decltype(&::jack_client_close) client_close = get<decltype(client_close)>("jack_client_close");
    decltype(&::jack_free) free_ports = get<decltype(free_ports)>("jack_free");
    decltype(&::jack_set_error_function) set_error_function
            = get<decltype(set_error_function)>("jack_set_error_function");
    decltype(&::jack_set_info_function) set_info_function
            = get<decltype(set_info_function)>("jack_set_info_function");

    // Releases a list from jack_get_ports.
    void release(const char **ports) const
    {
        if (!ports) {
            return;
        }
        if (free_ports) {
            free_ports(ports);
        } else {
            ::free(ports);
        }
    }
};

std::vector<std::string> listPorts(const Jack &jack, jack_client_t *client, unsigned long flags)
{
    std::vector<std::string> names;
    if (!jack.get_ports) {
        return names;
    }
    const char **ports = jack.get_ports(client, nullptr, nullptr, flags);
    for (int i = 0; ports && ports[i]; ++i) {
        names.push_back(ports[i]);
    }
    jack.release(ports);
    return names;
}

} // namespace

class JACKAudioIO::D
{
public:
    D(JACKAudioIO *owner, Mode mode)
        : m_owner(owner)
        , m_mode(mode)
    { }

    JACKAudioIO *m_owner;
    Mode m_mode;
    Jack m_jack;
    jack_client_t *m_client = nullptr;
    std::vector<jack_port_t *> m_outputs;
    std::vector<jack_port_t *> m_inputs;
    std::vector<float *> m_outBuffers; // one per output port, refilled each cycle
    std::vector<float *> m_inBuffers;
    std::vector<float> m_gains; // one per output port
    int m_bufferSize = 0;       // frames, the server's
    int m_sampleRate = 0;       // Hz, the server's
    std::mutex m_mutex;         // held while ports are set up; only tried by the process callback
    // Set when the client is being closed: from then on the callbacks touch nothing but this
    // object, which outlives a close that does not finish.
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_serverGone{false}; // the server has shut the client down
    std::string m_startupError;
    CallbackGuard m_guard{"JACKAudioIO: "};

    ApplicationPlaybackSource *source() const { return m_owner->m_source; }
    ApplicationRecordTarget *target() const { return m_owner->m_target; }

    void setupPorts(const std::string &recordDevice, const std::string &playbackDevice);
    // Deactivates and closes the client on a thread of its own; false when that did not finish
    // within closeLimit.
    bool closeClient();
    int process(jack_nframes_t nframes);
    void xrun();
    void serverShutDown();

    // JACK runs its callbacks with asynchronous cancellation and cancels the thread when the
    // client closes. Our code is not safe to stop at an arbitrary instruction (a lock could stay
    // taken, a stretch half done), so each callback holds cancellation off while it runs; a
    // cancellation that arrived meanwhile takes effect as the callback returns, and closing the
    // client waits at most for the end of the cycle.
    template<typename F>
    static int withCancellationHeldOff(F &&f)
    {
        int state = PTHREAD_CANCEL_ENABLE;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        const int result = f();
        pthread_setcancelstate(state, nullptr);
        return result;
    }
    static int processStatic(jack_nframes_t nframes, void *data)
    {
        return withCancellationHeldOff([&] { return static_cast<D *>(data)->process(nframes); });
    }
    static int xrunStatic(void *data)
    {
        return withCancellationHeldOff([&] {
            static_cast<D *>(data)->xrun();
            return 0;
        });
    }
    static void shutdownStatic(void *data)
    {
        withCancellationHeldOff([&] {
            static_cast<D *>(data)->serverShutDown();
            return 0;
        });
    }
};

JACKAudioIO::JACKAudioIO(Mode mode, ApplicationRecordTarget *target,
                         ApplicationPlaybackSource *source, std::string recordDevice,
                         std::string playbackDevice)
    : SystemAudioIO(mode, target, source)
    , m_d(std::make_unique<D>(this, mode))
{
    log("starting");

    const std::string clientName = m_source ? m_source->getClientName() : "zvaudioio";
    const Jack &jack = m_d->m_jack;

    // The client library's own messages (about a server that is not running, say) go to this
    // layer's log rather than to the terminal.
    if (jack.set_error_function) {
        jack.set_error_function(logLibraryMessage);
    }
    if (jack.set_info_function) {
        jack.set_info_function(logLibraryMessage);
    }

    jack_status_t status{};
    if (jack.client_open && !closeLeftUnfinished) {
        m_d->m_client = jack.client_open(clientName.c_str(), JackNoStartServer, &status);
    }
    if (!m_d->m_client) {
        m_d->m_startupError = "Failed to connect to JACK server";
        log("ERROR: " + m_d->m_startupError);
        return;
    }

    m_d->m_bufferSize = jack.get_buffer_size ? int(jack.get_buffer_size(m_d->m_client)) : 0;
    m_d->m_sampleRate = jack.get_sample_rate ? int(jack.get_sample_rate(m_d->m_client)) : 0;
    if (jack.set_xrun_callback) {
        jack.set_xrun_callback(m_d->m_client, D::xrunStatic, m_d.get());
    }
    if (jack.set_process_callback) {
        jack.set_process_callback(m_d->m_client, D::processStatic, m_d.get());
    }
    if (jack.on_shutdown) {
        jack.on_shutdown(m_d->m_client, D::shutdownStatic, m_d.get());
    }

    if (!jack.activate || jack.activate(m_d->m_client) != 0) {
        // A client that never runs would play nothing: let the factory move on.
        m_d->m_startupError = "Failed to activate JACK client";
        log("ERROR: " + m_d->m_startupError);
        if (jack.client_close) {
            jack.client_close(m_d->m_client);
        }
        m_d->m_client = nullptr;
        return;
    }

    m_d->setupPorts(recordDevice, playbackDevice);
    if (!m_d->m_client) {
        return;
    }
    log("started successfully");
}

void JACKAudioIO::D::setupPorts(const std::string &recordDevice, const std::string &playbackDevice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Jack &jack = m_jack;

    int playbackChannels = 0, captureChannels = 0;
    if (source()) {
        source()->setSystemPlaybackBlockSize(m_bufferSize);
        source()->setSystemPlaybackSampleRate(m_sampleRate);
        playbackChannels = source()->getApplicationChannelCount();
        if (playbackChannels < 1) {
            playbackChannels = 2;
        }
    }
    if (target()) {
        target()->setSystemRecordBlockSize(m_bufferSize);
        target()->setSystemRecordSampleRate(m_sampleRate);
        captureChannels = target()->getApplicationChannelCount();
        if (captureChannels < 1) {
            captureChannels = 2;
        }
    }

    std::vector<std::string> destinations, sources;
    if (int(m_outputs.size()) != playbackChannels || int(m_inputs.size()) != captureChannels) {
        destinations = listPorts(jack, m_client, JackPortIsPhysical | JackPortIsInput);
        sources = listPorts(jack, m_client, JackPortIsPhysical | JackPortIsOutput);
        log("Setup: have " + std::to_string(playbackChannels) + " playback channels, "
            + std::to_string(captureChannels) + " capture channels, "
            + std::to_string(destinations.size()) + " playback ports, "
            + std::to_string(sources.size()) + " capture ports");
    }

    auto makePorts = [&](bool playback, int channels, const std::string &device,
                         const std::vector<std::string> &physical) {
        std::vector<jack_port_t *> &ports = playback ? m_outputs : m_inputs;
        while (int(ports.size()) < channels) {
            const std::string name
                    = (playback ? "out " : "in ") + std::to_string(long(ports.size()) + 1);
            jack_port_t *port = jack.port_register
                    ? jack.port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         playback ? JackPortIsOutput : JackPortIsInput, 0)
                    : nullptr;
            if (!port) {
                log(std::string(playback ? "ERROR: Failed to create JACK output port "
                                         : "ERROR: Failed to create JACK input port ")
                    + std::to_string(ports.size()));
                return false;
            }
            jack_latency_range_t range{0, 0};
            if (jack.port_get_latency_range) {
                jack.port_get_latency_range(
                        port, playback ? JackPlaybackLatency : JackCaptureLatency, &range);
            }
            if (playback) {
                source()->setSystemPlaybackLatency(int(range.max));
            } else {
                target()->setSystemRecordLatency(int(range.max));
            }
            const size_t k = ports.size();
            if (device != noConnectionName && k < physical.size() && jack.connect
                && jack.port_name) {
                if (playback) {
                    jack.connect(m_client, jack.port_name(port), physical[k].c_str());
                } else {
                    jack.connect(m_client, physical[k].c_str(), jack.port_name(port));
                }
            }
            ports.push_back(port);
        }
        return true;
    };

    // A port that cannot be made ends the setup; the source is then told how many exist, since
    // that is how many channels the process callback pulls.
    if (source() && makePorts(true, playbackChannels, playbackDevice, destinations)) {
        if (target()) {
            makePorts(false, captureChannels, recordDevice, sources);
        }
    }
    for (auto *ports : {&m_outputs, &m_inputs}) {
        const int wanted = (ports == &m_outputs) ? playbackChannels : captureChannels;
        while (int(ports->size()) > wanted && jack.port_unregister) {
            jack.port_unregister(m_client, ports->back());
            ports->pop_back();
        }
    }
    m_outBuffers.assign(m_outputs.size(), nullptr);
    m_inBuffers.assign(m_inputs.size(), nullptr);
    m_gains.assign(m_outputs.size(), 1.f);

    if (source()) {
        if (m_outputs.empty()) {
            m_startupError = "Failed to create JACK output ports";
            if (jack.deactivate) {
                jack.deactivate(m_client);
            }
            if (jack.client_close) {
                jack.client_close(m_client);
            }
            m_client = nullptr;
            return;
        }
        source()->setSystemPlaybackChannelCount(int(m_outputs.size()));
    }
    if (target()) {
        target()->setSystemRecordChannelCount(int(m_inputs.size()));
    }
}

JACKAudioIO::~JACKAudioIO()
{
    if (!m_d->m_client) {
        return;
    }
    // Not under the back-end's mutex: the process thread, running at a higher priority, takes it
    // again at once each cycle, and a waiter could wait for a long time.
    m_d->m_closing = true;
    if (m_d->closeClient()) {
        log("closed");
        return;
    }
    log("WARNING: closing the JACK client did not finish within "
        + std::to_string(closeLimit.count()) + " ms; it is left to finish by itself");
    closeLeftUnfinished = true;
    // The library may still call back with this object's address.
    abandonedPrivatePart = m_d.release();
}

bool JACKAudioIO::D::closeClient()
{
    jack_client_t *client = m_client;
    m_client = nullptr;
    return runBounded(closeLimit, [jack = m_jack, client] {
        // Once deactivated, the client's process thread has ended.
        if (jack.deactivate) {
            jack.deactivate(client);
        }
        if (jack.client_close) {
            jack.client_close(client);
        }
    });
}

int JACKAudioIO::D::process(jack_nframes_t nframes)
{
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return 0; // the constructor is still setting up
    }
    const int n = int(nframes) < 0 ? 0 : int(nframes);
    if (m_outputs.empty() && m_inputs.empty()) {
        return 0;
    }
    const Jack &jack = m_jack;
    if (!jack.port_get_buffer) {
        return 0;
    }
    if (m_closing) {
        for (jack_port_t *port : m_outputs) {
            std::fill_n(static_cast<float *>(jack.port_get_buffer(port, nframes)), n, 0.f);
        }
        return 0;
    }

    if (target() && !m_inputs.empty()) {
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            m_inBuffers[i] = static_cast<float *>(jack.port_get_buffer(m_inputs[i], nframes));
        }
        const float left = peakOf(m_inBuffers.front(), n);
        const float right = peakOf(m_inBuffers.back(), n);
        m_guard.run([&] {
            target()->putSamples(m_inBuffers.data(), int(m_inBuffers.size()), n);
            target()->setInputLevels(left, right);
        });
    }

    const int ports = int(m_outputs.size());
    for (int i = 0; i < ports; ++i) {
        m_outBuffers[size_t(i)]
                = static_cast<float *>(jack.port_get_buffer(m_outputs[size_t(i)], nframes));
    }
    if (!source()) {
        for (float *buf : m_outBuffers) {
            std::fill_n(buf, n, 0.f);
        }
        return 0;
    }
    if (ports == 0) {
        return 0;
    }

    Gains::gainsFor(m_owner->m_outputGain, m_owner->m_outputBalance, size_t(ports), m_gains.data());
    int got = 0;
    m_guard.run([&] { got = source()->getSourceSamples(m_outBuffers.data(), ports, n); });
    got = std::clamp(got, 0, n);
    for (float *buf : m_outBuffers) {
        std::fill(buf + got, buf + n, 0.f);
    }
    applyGains(m_outBuffers.data(), ports, n, m_gains.data());
    const float left = peakOf(m_outBuffers.front(), n);
    const float right = peakOf(m_outBuffers.back(), n);
    m_guard.run([&] { source()->setOutputLevels(left, right); });
    return 0;
}

void JACKAudioIO::D::xrun()
{
    if (m_closing) {
        return; // the owner and its source may be gone, and the log's sink with them
    }
    log("xrun!");
    m_guard.run([&] {
        if (target()) {
            target()->audioProcessingOverload();
        }
        if (source()) {
            source()->audioProcessingOverload();
        }
    });
}

// On one of the client library's threads, which may not call the library. The client is dead
// from here on: the source is told, once, unless the client is being closed anyway.
void JACKAudioIO::D::serverShutDown()
{
    if (m_closing || m_serverGone.exchange(true)) {
        return;
    }
    log("the JACK server has shut down; nothing plays until a device is opened again");
    m_guard.run([&] {
        if (source()) {
            source()->audioServerGone();
        }
    });
}

bool JACKAudioIO::isSourceOK() const
{
    return m_d->m_mode == ModePlayback || m_d->m_client != nullptr;
}

bool JACKAudioIO::isTargetOK() const
{
    return m_d->m_mode == ModeRecord || m_d->m_client != nullptr;
}

double JACKAudioIO::getCurrentTime() const
{
    if (!m_d->m_client || m_d->m_sampleRate == 0 || !m_d->m_jack.frame_time) {
        return 0.0;
    }
    return double(m_d->m_jack.frame_time(m_d->m_client)) / double(m_d->m_sampleRate);
}

std::string JACKAudioIO::getStartupErrorString() const
{
    return m_d->m_startupError;
}

} // namespace zelvane
