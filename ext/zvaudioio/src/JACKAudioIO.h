#pragma once

#include "SystemAudioIO.h"

#include <memory>
#include <string>

namespace zelvane {

/**
 * Plays as a JACK client with one mono output port per channel ("out 1", "out 2", ...),
 * connected to the server's physical playback ports unless the device is "No Connection". The
 * server sets rate and block size and is never started by this class. The client library is
 * loaded by name at run time; without it (or without a server) the target is simply not OK.
 *
 * Threads: construction and destruction on the owner's thread; the process and xrun callbacks
 * on JACK's threads. The process callback only try-locks the back-end's mutex, so a cycle that
 * arrives while the constructor sets up ports is skipped rather than waited for.
 */
class JACKAudioIO : public SystemAudioIO
{
public:
    JACKAudioIO(Mode mode, ApplicationRecordTarget *target, ApplicationPlaybackSource *source,
                std::string recordDevice, std::string playbackDevice);
    ~JACKAudioIO() override;

    /// Nothing to do: the client keeps running and the source decides what to play.
    void suspend() override { }
    void resume() override { }

    bool isSourceOK() const override;
    bool isTargetOK() const override;
    double getCurrentTime() const override;

    std::string getStartupErrorString() const override;

    class D;

private:
    std::unique_ptr<D> m_d;
};

/// The address of a JACK entry point, or null when it or the library is missing. Cached by the
/// address of the name text, so pass the same literal each time.
void *symbol(const char *name);

} // namespace zelvane
