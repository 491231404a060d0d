#pragma once

#include "SystemRecordSource.h"

#include <string>

namespace zelvane {

/// What a back-end is opened for.
enum Mode { ModePlayback = 0, ModeRecord = 1, ModeDuplex = 2 };

/**
 * Base of the back-ends: a device that can both capture and play. A back-end that cannot
 * connect does not throw; it answers isSourceOK/isTargetOK false and keeps its reason in
 * getStartupErrorString.
 */
class SystemAudioIO
    : public SystemRecordSource
    , public SystemPlaybackTarget
{
public:
    /// Keeps only the side the mode uses: no record target for playback, no playback source
    /// for recording.
    SystemAudioIO(Mode mode, ApplicationRecordTarget *target, ApplicationPlaybackSource *source);
    ~SystemAudioIO() override;

    /// Why the back-end could not start; empty when it started or gave no reason.
    virtual std::string getStartupErrorString() const = 0;
};

} // namespace zelvane
