// An audio file being written. The concrete writer completes its file in finish(), which its
// destructor calls when the owner has not; only finish() can report a failure to complete it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace zelvane {

class AudioWriteStream
{
public:
    class Target
    {
    public:
        Target(std::string path, size_t channelCount, size_t sampleRate)
            : m_path(std::move(path))
            , m_channelCount(channelCount)
            , m_sampleRate(sampleRate)
        { }
        std::string getPath() const { return m_path; }
        size_t getChannelCount() const { return m_channelCount; }
        size_t getSampleRate() const { return m_sampleRate; }

    private:
        std::string m_path;
        size_t m_channelCount;
        size_t m_sampleRate;
    };

    explicit AudioWriteStream(Target target)
        : m_target(std::move(target))
    { }
    virtual ~AudioWriteStream() = default;

    AudioWriteStream(const AudioWriteStream &) = delete;
    AudioWriteStream &operator=(const AudioWriteStream &) = delete;

    std::string getPath() const { return m_target.getPath(); }
    size_t getChannelCount() const { return m_target.getChannelCount(); }
    size_t getSampleRate() const { return m_target.getSampleRate(); }

    virtual std::string getError() const { return {}; }

    // Encodes `count` interleaved frames (count x channels floats).
    virtual void putInterleavedFrames(size_t count, const float *frames) = 0;

    // Completes the file. Throws the writer's exception when that fails; calling it again does
    // nothing. The destructor calls it when the owner has not, keeping any failure in getError.
    virtual void finish() { }

protected:
    Target m_target;
};

} // namespace zelvane
