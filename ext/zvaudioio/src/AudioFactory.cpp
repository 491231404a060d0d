/*
 * Turns a back-end name and a device choice into an open playback target. Each candidate is
 * constructed, which already starts its device, and then asked whether it is usable; the first
 * that is goes to the caller, and a failed one is destroyed with its reason kept for the error
 * text. Which candidates exist is decided at compile time. The listing functions supply the names
 * to choose from, and the log callback installed here is the one that Log::log calls.
 */
#include "AudioFactory.h"

#include "ApplicationPlaybackSource.h"
#include "BoundedCall.h"
#include "SystemAudioIO.h"

#ifdef VNA_HAVE_JACK
#include "JACKAudioIO.h"
#endif
#ifdef VNA_HAVE_PULSE
#include "PulseAudioIO.h"
#endif
#ifdef VNA_HAVE_PORTAUDIO
#include "PortAudioIO.h"
#endif

#include <iostream>
#include <memory>
#include <stdexcept>

namespace zelvane {

const char *const defaultConnectionName = "Default Connection";
const char *const noConnectionName = "No Connection";
const char *const defaultDeviceName = "Default Device";

// The list is fixed, so it may name a back-end that was not compiled in; opening that one fails
// with a message saying so.
std::vector<std::string> AudioFactory::getImplementationList()
{
    return {"pulse", "port", "jack"};
}

std::string AudioFactory::getImplementationDescription(std::string implementation)
{
    if (implementation == "") {
        return "(auto)";
    }
    if (implementation == "jack") {
        return "JACK Audio Connection Kit";
    }
    if (implementation == "pulse") {
        return "PulseAudio Server";
    }
    if (implementation == "port") {
        return "PortAudio Driver";
    }
    return "(unknown)";
}

// JACK and PulseAudio are answered from constants without contacting a server; only PortAudio is
// queried. An empty or unknown name gives an empty list.
std::vector<std::string> AudioFactory::getPlaybackDeviceNames(std::string implementation)
{
    if (implementation == "jack") {
        return {defaultConnectionName, noConnectionName};
    }
    if (implementation == "pulse") {
        return {defaultDeviceName};
    }
#ifdef VNA_HAVE_PORTAUDIO
    if (implementation == "port") {
        return PortAudioIO::getDeviceNames(false);
    }
#endif
    return {};
}

namespace {

// One attempt: accept the back-end when both sides are OK, otherwise warn, keep its reason
// and let it go.
[[maybe_unused]] SystemPlaybackTarget *tryBackEnd(std::unique_ptr<SystemAudioIO> io,
                                                  const char *name, std::string &startupError)
{
    // Ownership passes to the caller only on success. Otherwise io destroys the back-end on
    // return, so its reason is copied out first.
    if (io->isSourceOK() && io->isTargetOK()) {
        return io.release();
    }
    std::cerr << "WARNING: AudioFactory::createCallbackIO: Failed to open " << name << " I/O"
              << std::endl;
    startupError = io->getStartupErrorString();
    return nullptr;
}

} // namespace

SystemPlaybackTarget *AudioFactory::createCallbackPlayTarget(ApplicationPlaybackSource *source,
                                                             Preference preference,
                                                             std::string &errorString)
{
    if (!source) {
        throw std::logic_error("ApplicationPlaybackSource must be provided");
    }

    const std::string &impl = preference.implementation;
    int attempted = 0;
    std::string startupError;
    SystemPlaybackTarget *target = nullptr;
    (void)impl; // unused when no back-end is compiled in

#ifdef VNA_HAVE_JACK
    if (!target && (impl == "" || impl == "jack")) {
        ++attempted;
        target = tryBackEnd(std::make_unique<JACKAudioIO>(ModePlayback, nullptr, source,
                                                          preference.recordDevice,
                                                          preference.playbackDevice),
                            "JACK", startupError);
    }
#endif
#ifdef VNA_HAVE_PULSE
    // No device name is passed on, so preference.playbackDevice has no effect on this back-end.
    if (!target && (impl == "" || impl == "pulse")) {
        ++attempted;
        target = tryBackEnd(std::make_unique<PulseAudioIO>(ModePlayback, nullptr, source),
                            "PulseAudio", startupError);
    }
#endif
#ifdef VNA_HAVE_PORTAUDIO
    if (!target && (impl == "" || impl == "port")) {
        ++attempted;
        target = tryBackEnd(std::make_unique<PortAudioIO>(ModePlayback, nullptr, source,
                                                          preference.recordDevice,
                                                          preference.playbackDevice),
                            "PortAudio", startupError);
    }
#endif

    if (target) {
        return target;
    }
    // After one attempt, its reason is the answer. When the automatic choice has tried two or more
    // in vain, no single reason fits and errorString stays as the caller passed it.
    if (attempted == 1) {
        errorString = startupError;
    } else if (attempted == 0) {
        errorString = "Requested audio driver is not compiled in";
    }
    std::cerr << "WARNING: AudioFactory::createIO: No suitable implementation available"
              << std::endl;
    return nullptr;
}

bool AudioFactory::haveCallsLeftRunning()
{
    return callsLeftRunning() > 0;
}

// Log::log holds the same mutex while a callback runs, so once this returns the previous callback
// is no longer in use by the log. For the same reason a callback must not call this from its own
// log method.
void AudioFactory::installLogCallback(LogCallback *callback)
{
    std::lock_guard<std::mutex> guard(cbMutex);
    cb = callback;
}

} // namespace zelvane
