#include "PortAudioIO.h"

#include "ApplicationPlaybackSource.h"
#include "ApplicationRecordTarget.h"
#include "AudioIOLog.h"
#include "CallbackGuard.h"
#include "Gains.h"
#include "OutputBlock.h"

#include "common/Allocators.h"
#include "common/VectorOps.h"

#include <portaudio.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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

bool initialise()
{
    std::lock_guard<std::mutex> lock(paio_init_mutex);
    if (paio_failed) {
        return false;
    }
    if (!paio_initialised) {
        const PaError err = Pa_Initialize();
        paio_initialised = true;
        paio_working = (err == paNoError);
        if (!paio_working) {
            log("ERROR: Failed to initialize PortAudio");
            paio_failed = true;
            return false;
        }
    }
    ++paio_users;
    return true;
}

void deinitialise()
{
    std::lock_guard<std::mutex> lock(paio_init_mutex);
    if (paio_initialised && paio_working && paio_users > 0 && --paio_users == 0) {
        Pa_Terminate();
        paio_initialised = false;
    }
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
    CallbackGuard m_guard{"PortAudioIO: "};

    ApplicationPlaybackSource *source() const { return m_owner->m_source; }
    ApplicationRecordTarget *target() const { return m_owner->m_target; }

    PaError openStream(Mode mode, PaStream **stream, const PaStreamParameters *input,
                       const PaStreamParameters *output, double rate, unsigned long frames);
    int process(const void *input, void *output, unsigned long nframes);

    static int processStatic(const void *input, void *output, unsigned long nframes,
                             const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *data)
    {
        return static_cast<D *>(data)->process(input, output, nframes);
    }
};

std::vector<std::string> PortAudioIO::getDeviceNames(bool record)
{
    if (!initialise()) {
        return {};
    }
    std::vector<std::string> names = listDevices(record);
    deinitialise();
    return names;
}

PaError PortAudioIO::D::openStream(Mode mode, PaStream **stream, const PaStreamParameters *input,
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
    return Pa_OpenStream(stream, input, output, rate, frames, paNoFlag, processStatic, this);
}

PortAudioIO::PortAudioIO(Mode mode, ApplicationRecordTarget *target,
                         ApplicationPlaybackSource *source, std::string recordDevice,
                         std::string playbackDevice)
    : SystemAudioIO(mode, target, source)
    , m_d(std::make_unique<D>(this, mode))
{
    log("starting");
    if (!initialise()) {
        return;
    }
    m_d->m_initialised = true;

    listDevices(false);
    m_d->m_bufferSize = 0;

    const PaDeviceIndex recordIndex = getDeviceIndex(recordDevice, true);
    const PaDeviceIndex playbackIndex = getDeviceIndex(playbackDevice, false);
    log("Obtained playback device index " + std::to_string(playbackIndex)
        + " and record device index " + std::to_string(recordIndex));

    const PaDeviceInfo *playbackInfo
            = playbackIndex >= 0 ? Pa_GetDeviceInfo(playbackIndex) : nullptr;
    const PaDeviceInfo *recordInfo = recordIndex >= 0 ? Pa_GetDeviceInfo(recordIndex) : nullptr;
    if (playbackInfo) {
        m_d->m_sampleRate = playbackInfo->defaultSampleRate;
    }
    m_d->m_appPlaybackChannels = 2;
    m_d->m_appRecordChannels = 2;

    int sourceRate = 0;
    if (m_source) {
        sourceRate = m_source->getApplicationSampleRate();
        if (sourceRate != 0) {
            m_d->m_sampleRate = sourceRate;
        }
        if (m_source->getApplicationChannelCount() != 0) {
            m_d->m_appPlaybackChannels = m_source->getApplicationChannelCount();
        }
    }
    if (m_target) {
        const int targetRate = m_target->getApplicationSampleRate();
        if (targetRate != 0) {
            if (sourceRate != 0 && sourceRate != targetRate) {
                log("WARNING: Source and target both provide sample rates, but different ones "
                    "(source "
                    + std::to_string(sourceRate) + ", target " + std::to_string(targetRate)
                    + ") - using source rate");
            } else {
                m_d->m_sampleRate = targetRate;
            }
        }
        if (m_target->getApplicationChannelCount() != 0) {
            m_d->m_appRecordChannels = m_target->getApplicationChannelCount();
        }
    }
    if (m_d->m_sampleRate == 0.0) {
        m_d->m_sampleRate = 44100.0;
    }

    m_d->m_deviceInputChannels = m_d->m_appRecordChannels;
    if (recordInfo && recordInfo->maxInputChannels > 0
        && recordInfo->maxInputChannels < m_d->m_deviceInputChannels) {
        m_d->m_deviceInputChannels = recordInfo->maxInputChannels;
    }
    m_d->m_deviceOutputChannels = m_d->m_appPlaybackChannels;
    if (playbackInfo && playbackInfo->maxOutputChannels > 0
        && playbackInfo->maxOutputChannels < m_d->m_deviceOutputChannels) {
        m_d->m_deviceOutputChannels = playbackInfo->maxOutputChannels;
    }

    PaStreamParameters input{}, output{};
    input.device = recordIndex;
    input.channelCount = m_d->m_deviceInputChannels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = 0.2;
    input.hostApiSpecificStreamInfo = nullptr;
    output = input;
    output.device = playbackIndex;
    output.channelCount = m_d->m_deviceOutputChannels;

    const double rate = m_d->m_sampleRate;
    m_d->m_bufferSize = 0;
    PaError err = m_d->openStream(mode, &m_d->m_stream, &input, &output, rate,
                                  paFramesPerBufferUnspecified);
    if (err != paNoError) {
        m_d->m_bufferSize = 1024;
        err = m_d->openStream(mode, &m_d->m_stream, &input, &output, rate, 1024);
    }
    if (err != paNoError
        && !(m_d->m_deviceInputChannels == 2 && m_d->m_deviceOutputChannels == 2)) {
        log(std::string("WARNING: Failed to open PortAudio stream: ") + Pa_GetErrorText(err)
            + ": trying again with 2x2 configuration");
        m_d->m_deviceInputChannels = m_d->m_deviceOutputChannels = 2;
        input.channelCount = output.channelCount = 2;
        err = m_d->openStream(mode, &m_d->m_stream, &input, &output, rate,
                              paFramesPerBufferUnspecified);
        m_d->m_bufferSize = 1024;
        if (err != paNoError) {
            err = m_d->openStream(mode, &m_d->m_stream, &input, &output, rate, 1024);
        }
    }
    if (err != paNoError) {
        m_d->m_startupError
                = std::string("Failed to open PortAudio stream: ") + Pa_GetErrorText(err);
        log("ERROR: " + m_d->m_startupError);
        m_d->m_stream = nullptr;
        m_d->m_initialised = false;
        deinitialise();
        return;
    }

    if (const PaStreamInfo *info = Pa_GetStreamInfo(m_d->m_stream)) {
        m_d->m_inputLatency = int(info->inputLatency * rate + 0.001);
        m_d->m_outputLatency = int(info->outputLatency * rate + 0.001);
    }
    if (m_d->m_bufferSize == 0) {
        m_d->m_bufferSize = m_d->m_outputLatency != 0 ? m_d->m_outputLatency : m_d->m_inputLatency;
    }
    log("block size " + std::to_string(m_d->m_bufferSize));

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

    err = Pa_StartStream(m_d->m_stream);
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

PortAudioIO::~PortAudioIO()
{
    if (m_d->m_stream) {
        if (!m_d->m_suspended && Pa_StopStream(m_d->m_stream) != paNoError) {
            log("ERROR: Failed to stop PortAudio stream");
            if (Pa_AbortStream(m_d->m_stream) != paNoError) {
                log("ERROR: Failed to abort PortAudio stream");
            }
        }
        if (Pa_CloseStream(m_d->m_stream) != paNoError) {
            log("ERROR: Failed to close PortAudio stream");
        }
        m_d->m_stream = nullptr;
        Varnule::deallocate_channels(m_d->m_buffers, m_d->m_bufferChannels);
        m_d->m_buffers = nullptr;
        if (m_d->m_initialised) {
            deinitialise();
        }
        log("closed");
    } else if (m_d->m_initialised) {
        deinitialise();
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

    if ((!source() && !target()) || !m_stream) {
        return paContinue;
    }

    int n = nframes >= (1ul << 31) ? 0 : int(nframes);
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
    if (Pa_StopStream(m_d->m_stream) != paNoError) {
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
    if (Pa_StartStream(m_d->m_stream) != paNoError) {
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
