// Reader for uncompressed RIFF/WAVE files: integer PCM of 8, 16 or 24 bits and 32-bit IEEE
// float, any channel count up to 256, any sample rate, in the plain layout or the extensible one
// with a PCM or float sub-format. The header is parsed in the constructor
// (failures throw); frames are then decoded sequentially from the "data" chunk. A short or
// truncated "data" chunk simply ends the stream.
#pragma once

#include "zvaudiostream/AudioReadStream.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zelvane {

class SimpleWavFileReadStream : public AudioReadStream
{
public:
    // Throws FileNotFound when the file cannot be opened, InvalidFileFormat for a header it does
    // not understand.
    explicit SimpleWavFileReadStream(std::string path);
    ~SimpleWavFileReadStream() override;

    std::string getError() const override { return m_error; }
    std::string getTrackName() const override { return m_track; }
    std::string getArtistName() const override { return m_artist; }

    size_t getFrames(size_t count, float *frames) override;

private:
    void readHeader();
    std::string readTag();
    uint32_t readMandatoryNumber(int bytes);
    uint32_t readExpectedChunkSize(const std::string &tag);
    void skipChunkBody(const std::string &tag, uint64_t size);

    std::string m_path;
    std::string m_error;
    std::string m_track;
    std::string m_artist;
    std::unique_ptr<std::ifstream> m_file;
    std::streamoff m_fileLength = 0; // bytes
    int m_bitDepth = 0;
    bool m_bigEndian = false;      // host byte order, for float samples
    uint32_t m_dataChunkSize = 0;  // bytes
    uint64_t m_dataReadOffset = 0; // bytes of the data chunk consumed
    std::vector<unsigned char> m_scratch;
};

} // namespace zelvane
