#pragma once

#include "SystemAudioIO.h"

#include <memory>
#include <string>
#include <vector>

namespace zelvane {

/**
 * Plays through a PortAudio callback stream of interleaved 32-bit float on a named output
 * device (the default one when the name is empty or matches no output device), at the device's
 * default rate.
 *
 * Threads: construction, suspend, resume and destruction on the owner's thread; the callback on
 * PortAudio's thread, which asks for round-robin real-time scheduling at its first call. The
 * library is initialised while any target or device listing needs it and terminated when the
 * last one is done, so targets may overlap.
 */
class PortAudioIO : public SystemAudioIO
{
public:
    PortAudioIO(Mode mode, ApplicationRecordTarget *target, ApplicationPlaybackSource *source,
                std::string recordDevice, std::string playbackDevice);
    ~PortAudioIO() override;

    void suspend() override;
    void resume() override;

    bool isSourceOK() const override;
    bool isTargetOK() const override;
    double getCurrentTime() const override;

    std::string getStartupErrorString() const override;

    /// Names of the devices with at least one output (or, for record, input) channel.
    static std::vector<std::string> getDeviceNames(bool record);

    class D;

private:
    std::unique_ptr<D> m_d;
};

} // namespace zelvane
