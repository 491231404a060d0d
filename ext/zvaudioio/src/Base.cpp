/*
 * Holds what the audio back-ends share: the routing of log messages, the base classes that keep
 * the application's side of a device, and the calculation of output gains.
 */
#include "AudioFactory.h"
#include "AudioIOLog.h"
#include "Gains.h"
#include "SystemAudioIO.h"

#include <iostream>

namespace zelvane {

AudioFactory::LogCallback *cb = nullptr;
std::mutex cbMutex;

void Log::log(const std::string &message)
{
    std::lock_guard<std::mutex> guard(cbMutex);
    if (cb) {
        cb->log(message);
    } else {
        std::cerr << message << std::endl;
    }
}

SystemPlaybackTarget::SystemPlaybackTarget(ApplicationPlaybackSource *source)
    : m_source(source)
    , m_outputGain(1.f)
    , m_outputBalance(0.f)
{ }

SystemPlaybackTarget::~SystemPlaybackTarget() = default;

SystemRecordSource::SystemRecordSource(ApplicationRecordTarget *target)
    : m_target(target)
{ }

SystemRecordSource::~SystemRecordSource() = default;

// The side that the mode does not use gets null whatever was passed, and the JACK back-end tests
// these pointers to decide which ports to make.
SystemAudioIO::SystemAudioIO(Mode mode, ApplicationRecordTarget *target,
                             ApplicationPlaybackSource *source)
    : SystemRecordSource(mode == ModePlayback ? nullptr : target)
    , SystemPlaybackTarget(mode == ModeRecord ? nullptr : source)
{ }

SystemAudioIO::~SystemAudioIO() = default;

} // namespace zelvane

std::vector<float> Gains::gainsFor(float gain, float balance, size_t channels)
{
    std::vector<float> gains(channels);
    gainsFor(gain, balance, channels, gains.data());
    return gains;
}

void Gains::gainsFor(float gain, float balance, size_t channels, float *gains)
{
    for (size_t c = 0; c < channels; ++c) {
        gains[c] = gain;
    }
    if (balance < 0.f) {
        if (channels > 1) {
            gains[1] *= 1.f + balance;
        }
    } else if (balance > 0.f) {
        if (channels > 0) {
            gains[0] *= 1.f - balance;
        }
    }
}
