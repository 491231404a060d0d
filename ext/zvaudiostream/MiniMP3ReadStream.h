// Reader for MPEG audio (MP3) files. Decoding is libmpg123's; this class maps it onto the read
// stream interface. A file in which no MPEG frames are found opens with channel count 0; a
// decoding failure part-way throws InvalidFileFormat ("error in decoder") once, after which the
// stream only returns 0. MP3 tags are not read.
#pragma once

#include "zvaudiostream/AudioReadStream.h"

#include <memory>
#include <string>

namespace zelvane {

class MiniMP3ReadStream : public AudioReadStream
{
public:
    // Throws FileNotFound when the file cannot be read, InvalidFileFormat when the decoder cannot
    // be set up for it.
    explicit MiniMP3ReadStream(std::string path);
    ~MiniMP3ReadStream() override;

    std::string getError() const override { return m_error; }
    std::string getTrackName() const override { return m_track; }
    std::string getArtistName() const override { return m_artist; }

    size_t getFrames(size_t count, float *frames) override;

private:
    struct D;
    void close();

    std::string m_path;
    std::string m_error;
    std::string m_track;
    std::string m_artist;
    std::unique_ptr<D> m_d; // null once closed
    bool m_failed = false;  // a decoding error is waiting to be thrown
};

} // namespace zelvane
