#pragma once

#include "SystemAudioIO.h"

#include <memory>
#include <string>

namespace zelvane {

/**
 * Plays through a PulseAudio server's default sink, in 32-bit float, from a thread of its own
 * that drives the client library's main loop. The target counts as OK once its context has
 * connected and its playback stream is set up; with no reachable server it reports not OK and
 * keeps the reason.
 *
 * Threads: construction, suspend, resume and destruction on the owner's thread; every server
 * callback (and so every pull from the source) on the main-loop thread. Three mutexes, taken in
 * the order main loop, context, stream; the source's own locks come after them.
 */
class PulseAudioIO : public SystemAudioIO
{
public:
    PulseAudioIO(Mode mode, ApplicationRecordTarget *target, ApplicationPlaybackSource *source);
    ~PulseAudioIO() override;

    void suspend() override;
    void resume() override;

    bool isSourceOK() const override;
    bool isSourceReady() const override;
    bool isTargetOK() const override;
    bool isTargetReady() const override;
    double getCurrentTime() const override;

    std::string getStartupErrorString() const override;

    class D;

private:
    std::unique_ptr<D> m_d;
};

} // namespace zelvane
