#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zelvane {

class ApplicationPlaybackSource;
class SystemPlaybackTarget;

/// JACK device names: connect to the physical outputs, or leave the ports unconnected.
extern const char *const defaultConnectionName;
extern const char *const noConnectionName;
/// The PulseAudio back-end's one device: the server's default sink.
extern const char *const defaultDeviceName;

/**
 * Opens playback targets on JACK, PulseAudio or PortAudio, automatically or by name. Runs on the
 * caller's (GUI) thread; a back-end starts its callback while it is being constructed, so the
 * source may be pulled from the callback thread before createCallbackPlayTarget returns.
 */
class AudioFactory
{
public:
    /// A device choice; empty texts mean automatic (implementation) or the default device.
    struct Preference
    {
        std::string implementation;
        std::string recordDevice;
        std::string playbackDevice;
    };

    /// Receives the device layer's log messages, on any thread.
    class LogCallback
    {
    public:
        virtual ~LogCallback() = default;
        virtual void log(std::string message) const = 0;
    };

    /// "pulse", "port", "jack": the order in which a device menu lists them.
    static std::vector<std::string> getImplementationList();
    static std::string getImplementationDescription(std::string implementation);
    static std::vector<std::string> getPlaybackDeviceNames(std::string implementation);

    /**
     * Opens a target on the preferred implementation, or tries JACK, PulseAudio and PortAudio
     * in that order. Returns a target owned by the caller, or null with a reason in
     * errorString when exactly one back-end was tried or none matched the name. Throws
     * std::logic_error for a null source.
     */
    static SystemPlaybackTarget *createCallbackPlayTarget(ApplicationPlaybackSource *source,
                                                          Preference preference,
                                                          std::string &errorString);

    /// Makes callback (not owned; null uninstalls) the receiver of the layer's log.
    static void installLogCallback(LogCallback *callback);

    /**
     * Whether a call into a sound library that was given up (it did not return within its
     * bound) is still running, on a thread of its own. Such a call may yet use the process's
     * static objects and the libraries' own: a process that ends while one runs should end
     * without destroying them (_exit), once everything it saves is written.
     */
    static bool haveCallsLeftRunning();
};

/// The installed log callback (null by default) and the mutex that guards it.
extern AudioFactory::LogCallback *cb;
extern std::mutex cbMutex;

} // namespace zelvane
