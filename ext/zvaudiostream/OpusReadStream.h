// Reader for Ogg Opus files, always delivered at 48 kHz (libopusfile decodes at that rate).
// Chained files whose links have other channel counts are converted to the first link's count,
// and no decoded frame is dropped at a link change. Title and artist come from the first link's
// tags. A decoding failure throws InvalidFileFormat ("error in decoder").
#pragma once

#include "zvaudiostream/AudioReadStream.h"

#include <memory>
#include <string>

namespace zelvane {

class OpusReadStream : public AudioReadStream
{
public:
    // Throws FileNotFound when the file cannot be opened, InvalidFileFormat when it is not Opus.
    explicit OpusReadStream(std::string path);
    ~OpusReadStream() override;

    std::string getError() const override { return m_error; }
    std::string getTrackName() const override { return m_track; }
    std::string getArtistName() const override { return m_artist; }

    size_t getFrames(size_t count, float *frames) override;

private:
    struct D;
    void deliverCarried(size_t frames, float *to);

    std::string m_path;
    std::string m_error;
    std::string m_track;
    std::string m_artist;
    std::unique_ptr<D> m_d;
};

} // namespace zelvane
