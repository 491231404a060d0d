#include "zvaudiostream/SimpleWavFileReadStream.h"

#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace zelvane {

static std::vector<std::string> extensions()
{
    return {"wav"};
}

static AudioReadStreamBuilder<SimpleWavFileReadStream>
        simplewavbuilder(streamBuilderIdentifier("SimpleWavFileReadStream"), extensions());

namespace builtin {
void linkSimpleWavFileReadStream() { }
} // namespace builtin

namespace {
// More channels than any real recording has; a larger count in a header is damage, and would
// otherwise size the buffers of everything downstream.
constexpr unsigned maxChannels = 256;
// Samples decoded per bulk read.
constexpr size_t blockSamples = 16384;
// The format code of the extensible layout, whose sample format is given by a sub-format.
constexpr uint32_t extensibleFormat = 0xFFFE;

bool hostIsBigEndian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}
} // namespace

SimpleWavFileReadStream::SimpleWavFileReadStream(std::string path)
    : m_path(std::move(path))
{
    std::error_code ec;
    if (std::filesystem::is_directory(m_path, ec)) {
        throw FileNotFound(m_path);
    }
    m_file = std::make_unique<std::ifstream>(m_path, std::ios::in | std::ios::binary);
    if (!*m_file) {
        m_file.reset();
        throw FileNotFound(m_path);
    }
    m_file->seekg(0, std::ios::end);
    m_fileLength = m_file->tellg();
    m_file->seekg(0, std::ios::beg);
    if (m_fileLength < 0 || !*m_file) {
        m_file.reset();
        throw FileNotFound(m_path);
    }
    readHeader();
}

SimpleWavFileReadStream::~SimpleWavFileReadStream() = default;

void SimpleWavFileReadStream::readHeader()
{
    if (!m_file) {
        throw std::logic_error("internal error: no file in readHeader");
    }

    readExpectedChunkSize("RIFF");
    if (readTag() != "WAVE") {
        throw InvalidFileFormat(m_path, "RIFF file is not WAVE format");
    }

    const uint32_t fmtSize = readExpectedChunkSize("fmt ");
    if (fmtSize == 0) {
        // Not a short description but none at all: nothing worth a notice of its size.
        throw InvalidFileFormat(m_path, "empty format chunk");
    }
    if (fmtSize < 16) {
        std::cout << "fmtSize = " << fmtSize << std::endl;
        throw InvalidFileFormat(m_path, "unexpectedly short format chunk");
    }

    const std::string unsupportedFormat
            = "only PCM and float WAV formats are supported by this reader";
    uint32_t format = readMandatoryNumber(2);
    if (format != 1 && format != 3 && format != extensibleFormat) {
        throw InvalidFileFormat(m_path, unsupportedFormat);
    }

    const uint32_t channels = readMandatoryNumber(2);
    const uint32_t rate = readMandatoryNumber(4);
    readMandatoryNumber(4); // byte rate: implied by the others
    const uint32_t blockAlign = readMandatoryNumber(2);
    const uint32_t bits = readMandatoryNumber(2);
    uint64_t extraFormatBytes = fmtSize - 16;

    if (format == extensibleFormat) {
        // The extensible layout (written by sox for every 24-bit and multichannel file, and by
        // most recording programs) names the sample format in a sub-format identifier: PCM and
        // IEEE float read as the plain codes 1 and 3 do.
        if (fmtSize < 40) {
            throw InvalidFileFormat(m_path, unsupportedFormat);
        }
        readMandatoryNumber(2); // size of the extension
        readMandatoryNumber(2); // valid bits per sample: the container's depth is what is read
        readMandatoryNumber(4); // speaker positions
        unsigned char subFormat[16];
        for (unsigned char &b : subFormat) {
            b = (unsigned char)readMandatoryNumber(1);
        }
        static const unsigned char baseIdentifier[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        format = uint32_t(subFormat[0]) | uint32_t(subFormat[1]) << 8;
        if ((format != 1 && format != 3)
            || std::memcmp(subFormat + 2, baseIdentifier, sizeof(baseIdentifier)) != 0) {
            throw InvalidFileFormat(m_path, unsupportedFormat);
        }
        extraFormatBytes = fmtSize - 40;
    }

    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw InvalidFileFormat(m_path, "unsupported bit depth");
    }
    if (bits == 32) {
        if (format == 1) {
            throw InvalidFileFormat(m_path,
                                    "32-bit samples are only supported in float format, not PCM");
        }
        m_bigEndian = hostIsBigEndian();
    } else if (format == 3) {
        throw InvalidFileFormat(m_path,
                                "float samples of " + std::to_string(bits)
                                        + " bits are not supported, only of 32 bits");
    }
    if (channels == 0 || channels > maxChannels) {
        throw InvalidFileFormat(m_path, "unsupported channel count " + std::to_string(channels));
    }
    if (rate == 0 || rate > uint32_t(INT32_MAX)) {
        throw InvalidFileFormat(m_path, "unsupported sample rate " + std::to_string(rate));
    }
    // Frames are counted and read in steps of the block alignment, so it must be the frame size.
    if (blockAlign != channels * (bits / 8)) {
        throw InvalidFileFormat(m_path,
                                "block alignment " + std::to_string(blockAlign) + " does not match "
                                        + std::to_string(channels) + " channels of "
                                        + std::to_string(bits) + " bits");
    }

    m_bitDepth = int(bits);
    m_channelCount = channels;
    m_sampleRate = rate;

    skipChunkBody("fmt ", extraFormatBytes + (fmtSize & 1));

    m_dataChunkSize = readExpectedChunkSize("data");
    m_dataReadOffset = 0;
    // A size that points past the end of the file reads to the end, so estimate from what is there.
    const std::streamoff here = m_file->tellg();
    const uint64_t available = here >= 0 && here < m_fileLength ? uint64_t(m_fileLength - here) : 0;
    const uint64_t usable = std::min<uint64_t>(m_dataChunkSize, available);
    m_estimatedFrameCount = blockAlign ? size_t(usable / blockAlign) : 0;
}

std::string SimpleWavFileReadStream::readTag()
{
    std::string tag;
    if (!m_file) {
        return tag;
    }
    for (int i = 0; i < 4; ++i) {
        const int ch = m_file->get();
        if (ch == std::char_traits<char>::eof()) {
            if (i == 0) {
                return {};
            }
            throw InvalidFileFormat(m_path, "incomplete tag");
        }
        tag += char(ch);
    }
    return tag;
}

uint32_t SimpleWavFileReadStream::readMandatoryNumber(int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const int ch = m_file ? m_file->get() : std::char_traits<char>::eof();
        if (ch == std::char_traits<char>::eof()) {
            throw InvalidFileFormat(m_path, "incomplete number");
        }
        value |= uint32_t(ch & 0xff) << (8 * i);
    }
    return value;
}

void SimpleWavFileReadStream::skipChunkBody(const std::string &tag, uint64_t size)
{
    // A RIFF chunk of odd size is followed by a pad byte: `size` includes it. A file that ends
    // where only the pad byte is missing is still whole.
    const std::streamoff here = m_file->tellg();
    const uint64_t unpadded = size & ~uint64_t(1);
    if (here < 0 || uint64_t(here) + unpadded > uint64_t(m_fileLength)) {
        throw InvalidFileFormat(m_path, "incomplete chunk following tag \"" + tag + "\"");
    }
    const uint64_t target = std::min<uint64_t>(uint64_t(here) + size, uint64_t(m_fileLength));
    m_file->seekg(std::streamoff(target), std::ios::beg);
    if (!*m_file) {
        throw InvalidFileFormat(m_path, "incomplete chunk following tag \"" + tag + "\"");
    }
}

uint32_t SimpleWavFileReadStream::readExpectedChunkSize(const std::string &expected)
{
    for (;;) {
        const std::string tag = readTag();
        if (tag.empty()) {
            throw InvalidFileFormat(m_path, "end-of-file before expected tag \"" + expected + "\"");
        }
        const uint32_t size = readMandatoryNumber(4);
        if (tag == expected) {
            return size;
        }
        skipChunkBody(tag, uint64_t(size) + (size & 1));
    }
}

size_t SimpleWavFileReadStream::getFrames(size_t count, float *frames)
{
    const size_t channels = m_channelCount;
    if (!m_file || count == 0 || channels == 0) {
        return 0;
    }
    if (m_dataReadOffset >= m_dataChunkSize) {
        return 0;
    }
    const size_t bytesPerSample = size_t(m_bitDepth / 8);
    const size_t wanted = count * channels;
    if (m_scratch.size() < blockSamples * bytesPerSample) {
        m_scratch.resize(blockSamples * bytesPerSample);
    }

    size_t stored = 0;
    while (stored < wanted && m_dataReadOffset < m_dataChunkSize) {
        // every sample begun inside the data chunk is read whole
        const uint64_t remainingSamples
                = (m_dataChunkSize - m_dataReadOffset + bytesPerSample - 1) / bytesPerSample;
        const size_t n = size_t(std::min<uint64_t>(
                {uint64_t(wanted - stored), uint64_t(blockSamples), remainingSamples}));
        m_file->read(reinterpret_cast<char *>(m_scratch.data()),
                     std::streamsize(n * bytesPerSample));
        const size_t got = size_t(m_file->gcount());
        const size_t whole = got / bytesPerSample;
        const unsigned char *p = m_scratch.data();
        float *out = frames + stored;
        switch (m_bitDepth) {
        case 8:
            for (size_t i = 0; i < whole; ++i) {
                out[i] = float(int(p[i]) - 128) / 128.f;
            }
            break;
        case 16:
            for (size_t i = 0; i < whole; ++i, p += 2) {
                const int16_t v = int16_t(uint16_t(p[0] | (p[1] << 8)));
                out[i] = float(v) / 32768.f;
            }
            break;
        case 24:
            for (size_t i = 0; i < whole; ++i, p += 3) {
                const int32_t v = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16)
                                          | (uint32_t(p[2]) << 24))
                        >> 8;
                out[i] = float(v) / 8388608.f;
            }
            break;
        default:
            for (size_t i = 0; i < whole; ++i, p += 4) {
                unsigned char b[4] = {p[0], p[1], p[2], p[3]};
                if (m_bigEndian) {
                    std::swap(b[0], b[3]);
                    std::swap(b[1], b[2]);
                }
                std::memcpy(&out[i], b, 4);
            }
            break;
        }
        stored += whole;
        m_dataReadOffset += got;
        if (got < n * bytesPerSample) {
            // the file ends inside the data chunk; a sample cut short ends the read
            m_file->clear();
            m_dataReadOffset = m_dataChunkSize;
            break;
        }
    }
    return stored / channels;
}

} // namespace zelvane
