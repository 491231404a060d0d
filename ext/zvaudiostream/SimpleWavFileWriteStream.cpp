/*
 * Turns interleaved float frames into 24-bit little-endian samples behind a fixed 44-byte header,
 * and offers the class for the wav extension. Construction opens the file and writes the header,
 * each put converts its samples block by block in m_scratch and appends them, and finish() derives
 * both sizes from the file's length. Errors after construction go through fail(), which records
 * the text in m_error and throws.
 */
#include "zvaudiostream/SimpleWavFileWriteStream.h"

#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zelvane {

static std::vector<std::string> extensions()
{
    return {"wav"};
}

static AudioWriteStreamBuilder<SimpleWavFileWriteStream>
        simplewavbuilder(streamBuilderIdentifier("SimpleWavFileWriteStream"), extensions());

namespace builtin {
// The empty body is enough: a linker takes an object file from a static library only for a symbol
// that something needs, and a reference to this one brings simplewavbuilder along.
void linkSimpleWavFileWriteStream() { }
} // namespace builtin

namespace {
constexpr size_t blockSamples = 16384;

// Lowest byte first on any host, at most 4 bytes: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void putLE(unsigned char *to, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        to[i] = (unsigned char)((value >> (8 * i)) & 0xff);
    }
}
} // namespace

SimpleWavFileWriteStream::SimpleWavFileWriteStream(Target target)
    : AudioWriteStream(std::move(target))
{
    const std::string path = getPath();
    m_file = std::make_unique<std::ofstream>(path,
                                             std::ios::out | std::ios::binary | std::ios::trunc);
    if (!*m_file) {
        m_file.reset();
        m_error = "Failed to open audio file '" + path + "' for writing";
        throw FailedToWriteFile(path);
    }

    const uint32_t channels = uint32_t(getChannelCount());
    const uint32_t rate = uint32_t(getSampleRate());
    const uint32_t bytesPerSample = uint32_t(m_bitDepth / 8);
    unsigned char header[44];
    std::memcpy(header, "RIFF0000WAVEfmt ", 16);
    putLE(header + 16, 16, 4);
    putLE(header + 20, 1, 2);
    putLE(header + 22, channels, 2);
    putLE(header + 24, rate, 4);
    // For 44100 Hz stereo: 44100 * 2 * 3 = 264600 bytes per second, and 6 bytes per frame in the
    // next field.
    putLE(header + 28, rate * channels * bytesPerSample, 4);
    putLE(header + 32, channels * bytesPerSample, 2);
    putLE(header + 34, uint32_t(m_bitDepth), 2);
    std::memcpy(header + 36, "data0000", 8);
    m_file->write(reinterpret_cast<const char *>(header), sizeof(header));
    m_file->flush();
    if (!*m_file) {
        m_error = "Failed to write header to audio file '" + path + "'";
        m_file.reset();
        throw FailedToWriteFile(path);
    }
}

SimpleWavFileWriteStream::~SimpleWavFileWriteStream()
{
    try {
        finish();
    } catch (const std::exception &) {
        // kept in m_error: a destructor cannot report it
    }
}

void SimpleWavFileWriteStream::fail(const std::string &what)
{
    m_error = what + " audio file '" + getPath() + "'";
    throw FileOperationFailed(getPath(), "write");
}

void SimpleWavFileWriteStream::writeBytes(const unsigned char *bytes, size_t n)
{
    m_file->write(reinterpret_cast<const char *>(bytes), std::streamsize(n));
    if (!*m_file) {
        fail("Failed to write to");
    }
}

void SimpleWavFileWriteStream::putInterleavedFrames(size_t count, const float *frames)
{
    if (!m_file || m_finished) {
        fail("Cannot write to closed");
    }
    const size_t total = count * getChannelCount();
    m_scratch.resize(std::min(total, blockSamples) * 3);
    for (size_t done = 0; done < total;) {
        const size_t n = std::min(total - done, blockSamples);
        unsigned char *p = m_scratch.data();
        for (size_t i = 0; i < n; ++i, p += 3) {
            double s = frames[done + i];
            // Must come before the clamp: std::min(1.0, NaN) gives 1.0, so a NaN would become a
            // full-scale sample.
            if (std::isnan(s)) {
                s = 0.0;
            }
            s = std::max(-1.0, std::min(1.0, s));
            // Scaled to 32 bits, of which the top three bytes are kept: 0.5 gives 0x3FFFFFFF,
            // stored as FF FF 3F.
            const int32_t v = int32_t(s * 2147483647.0);
            p[0] = (unsigned char)((v >> 8) & 0xff);
            p[1] = (unsigned char)((v >> 16) & 0xff);
            p[2] = (unsigned char)((v >> 24) & 0xff);
        }
        writeBytes(m_scratch.data(), n * 3);
        done += n;
    }
}

void SimpleWavFileWriteStream::finish()
{
    if (m_finished || !m_file) {
        return;
    }
    // Set before anything can fail, so that the destructor does not try again after a finish()
    // that threw.
    m_finished = true;
    bool ok = bool(m_file->flush());
    m_file->seekp(0, std::ios::end);
    const std::streamoff length = m_file->tellp();
    ok = ok && length >= 44;
    if (ok) {
        // sizes of a file beyond 4 GiB cannot be expressed; the largest value is the usual choice
        const auto clamp32 = [](std::streamoff v) {
            return uint32_t(std::min<std::streamoff>(v, std::streamoff(UINT32_MAX)));
        };
        unsigned char size[4];
        // The RIFF size leaves out its own tag and size field: 2000 stereo frames make a file of
        // 12044 bytes, so 12036 here and 12000 for the data.
        putLE(size, clamp32(length - 8), 4);
        m_file->seekp(4, std::ios::beg);
        m_file->write(reinterpret_cast<const char *>(size), 4);
        putLE(size, clamp32(length - 44), 4);
        m_file->seekp(40, std::ios::beg);
        m_file->write(reinterpret_cast<const char *>(size), 4);
        ok = bool(*m_file);
    }
    m_file->close();
    // close() writes out what is still buffered, which may include the patched sizes, so its
    // result counts too.
    ok = ok && !m_file->fail();
    m_file.reset();
    if (!ok) {
        fail("Failed to complete");
    }
}

} // namespace zelvane
