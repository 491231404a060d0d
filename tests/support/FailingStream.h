// A read stream whose decoder fails part-way, for the tests of what a failure leaves: `good`
// frames of a mono 44.1 kHz signal at 0.25, then the failure `kind` (0 frames: at once). A short
// read ends a file, so the tests take whole blocks of 256 frames. Tests register it through the
// real registry under an extension of their own.
#pragma once

#include "zvaudiostream/AudioReadStream.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace vnatest {

enum class StreamFailure { OutOfMemory, StandardError, OtherError };

template<StreamFailure kind, size_t good>
class FailingStream : public zelvane::AudioReadStream
{
public:
    explicit FailingStream(const std::string &)
    {
        m_channelCount = 1;
        m_sampleRate = 44100;
    }
    std::string getTrackName() const override { return {}; }
    std::string getArtistName() const override { return {}; }
    size_t getFrames(size_t count, float *frames) override
    {
        if (m_done >= good) {
            switch (kind) {
            case StreamFailure::OutOfMemory:
                throw std::bad_alloc();
            case StreamFailure::StandardError:
                throw std::runtime_error("damaged frame");
            case StreamFailure::OtherError:
                throw 42;
            }
        }
        const size_t n = std::min(count, good - m_done);
        std::fill(frames, frames + n, 0.25f);
        m_done += n;
        return n;
    }

private:
    size_t m_done = 0;
};

} // namespace vnatest
