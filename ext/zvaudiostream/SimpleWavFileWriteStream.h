// Writer of 24-bit integer PCM WAV files. The header goes out with placeholder sizes at
// construction; finish() (or the destructor) patches the RIFF and data sizes.
#pragma once

#include "zvaudiostream/AudioWriteStream.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zelvane {

class SimpleWavFileWriteStream : public AudioWriteStream
{
public:
    // Throws FailedToWriteFile when the path cannot be opened for writing.
    explicit SimpleWavFileWriteStream(Target target);
    ~SimpleWavFileWriteStream() override;

    std::string getError() const override { return m_error; }

    // Samples are clamped to [-1, 1]; NaN is written as 0. A failed write throws
    // FileOperationFailed with the operation "write".
    void putInterleavedFrames(size_t count, const float *frames) override;

    // Patches the sizes and closes the file; throws FileOperationFailed ("write") if any of the
    // file's data could not be written.
    void finish() override;

private:
    void writeBytes(const unsigned char *bytes, size_t n);
    void fail(const std::string &what);

    int m_bitDepth = 24;
    std::string m_error;
    std::unique_ptr<std::ofstream> m_file;
    bool m_finished = false;
    std::vector<unsigned char> m_scratch;
};

} // namespace zelvane
