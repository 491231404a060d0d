// Reader for Ogg Vorbis files (liboggz demultiplexes, libfishsound decodes). Decodes ahead into a
// ring in 1024-byte steps of file data. Chained files are followed link by link: a link with
// another channel count is converted to the first link's count, and a link at another sample
// rate ends the stream there. Title and artist come from the first link's comments. Decoding
// trouble ends the stream early; it never throws after opening.
#pragma once

#include "zvaudiostream/AudioReadStream.h"

#include <memory>
#include <string>

namespace zelvane {

class OggVorbisReadStream : public AudioReadStream
{
public:
    // Throws InvalidFileFormat when the file is not Ogg or holds no stream that decodes.
    explicit OggVorbisReadStream(std::string path);
    ~OggVorbisReadStream() override;

    std::string getError() const override { return m_error; }
    std::string getTrackName() const override;
    std::string getArtistName() const override;

    size_t getFrames(size_t count, float *frames) override;

    class D;

private:
    std::string m_path;
    std::string m_error;
    std::unique_ptr<D> m_d;
};

} // namespace zelvane
