// Writer of Ogg Opus files (libopusenc; input rates from 100 Hz to 768 kHz, resampled by the
// encoder; 1 to 8 channels). finish() drains the encoder and reports a failure to complete the
// file; a writer finished without frames still leaves a valid, empty Ogg Opus file.
#pragma once

#include "zvaudiostream/AudioWriteStream.h"

#include <memory>
#include <string>

namespace zelvane {

class OpusWriteStream : public AudioWriteStream
{
public:
    static constexpr size_t maxChannels = 8;
    static constexpr size_t minSampleRate = 100;
    static constexpr size_t maxSampleRate = 768000;

    // Throws FailedToWriteFile when the encoder cannot create the file, with the reason when the
    // channel count or rate is one that it cannot encode.
    explicit OpusWriteStream(Target target);
    ~OpusWriteStream() override;

    std::string getError() const override { return m_error; }

    // Throws FileOperationFailed ("encode") when the encoder refuses the frames.
    void putInterleavedFrames(size_t count, const float *frames) override;

    // Drains the encoder; throws FileOperationFailed ("encode") when that fails.
    void finish() override;

private:
    struct D;
    std::string m_error;
    std::unique_ptr<D> m_d;
};

} // namespace zelvane
