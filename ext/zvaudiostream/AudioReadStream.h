// An open audio file, decoded strictly forwards from its start.
//
// Threading: a stream is used by one thread at a time (the playback processor creates it on the
// GUI thread and then reads it only on its file-reading thread). Ownership: whoever obtained the
// stream from the factory owns it and deletes it through the virtual destructor.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zelvane {

class AudioReadStream
{
public:
    virtual ~AudioReadStream();

    AudioReadStream(const AudioReadStream &) = delete;
    AudioReadStream &operator=(const AudioReadStream &) = delete;

    // 0 when the reader found no audio in the file.
    size_t getChannelCount() const { return m_channelCount; }
    // Native rate of the file, Hz.
    size_t getSampleRate() const { return m_sampleRate; }
    // Frames per channel as estimated at open; 0 when unknown.
    size_t getFrameCountEstimate() const { return m_estimatedFrameCount; }

    // Rate at which readInterleavedFrames delivers, Hz; 0 restores the native rate.
    void setDeliverySampleRate(size_t rate) { m_retrievalRate = rate; }

    // Fills `frames` (room for count x channels floats) with up to `count` interleaved frames at
    // the delivery rate and returns the frames written; fewer than `count` only at the end of the
    // file or after a decoding failure. Decoder exceptions pass through.
    size_t readInterleavedFrames(size_t count, float *frames);

    virtual std::string getError() const { return {}; }
    virtual std::string getTrackName() const = 0;
    virtual std::string getArtistName() const = 0;

    // Decodes up to `count` frames at the native rate into `frames`, interleaved; returns the whole
    // frames written, 0 at the end of the file or after a decoding failure.
    virtual size_t getFrames(size_t count, float *frames) = 0;

protected:
    AudioReadStream();

    size_t m_channelCount = 0;
    size_t m_sampleRate = 0;
    size_t m_estimatedFrameCount = 0;
    size_t m_retrievalRate = 0;        // 0: native rate
    size_t m_totalFileFrames = 0;      // frames taken from getFrames by the resampling retrieval
    size_t m_totalRetrievedFrames = 0; // frames handed out by the resampling retrieval

private:
    struct Resampling;
    size_t readResampledFrames(size_t count, float *frames);
    std::unique_ptr<Resampling> m_resampling; // created by the first resampling retrieval
};

} // namespace zelvane
