// Damaged and crafted files: WAV files with whatever header values such a file may carry, and
// noise, for tests and benchmarks that feed them to the readers or the processor.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vnatest {

inline void appendLittleEndian(std::vector<unsigned char> &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back((unsigned char)((v >> (8 * i)) & 0xff));
    }
}

// RIFF, a 16-byte format chunk with the values given and a data chunk around `payload`. A block
// alignment of 0 means the right one for the channels and bits.
inline std::vector<unsigned char> wavFile(uint32_t format, uint32_t channels, uint32_t rate,
                                          uint32_t bits, const std::vector<unsigned char> &payload,
                                          uint32_t blockAlign = 0)
{
    if (blockAlign == 0) {
        blockAlign = channels * bits / 8;
    }
    std::vector<unsigned char> out;
    const auto text = [&out](const std::string &s) {
        out.insert(out.end(), s.begin(), s.end());
    };
    text("RIFF");
    appendLittleEndian(out, 36 + payload.size(), 4);
    text("WAVEfmt ");
    appendLittleEndian(out, 16, 4);
    appendLittleEndian(out, format, 2);
    appendLittleEndian(out, channels, 2);
    appendLittleEndian(out, rate, 4);
    appendLittleEndian(out, uint64_t(rate) * blockAlign, 4);
    appendLittleEndian(out, blockAlign, 2);
    appendLittleEndian(out, bits, 2);
    text("data");
    appendLittleEndian(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// `frames` frames of a 440 Hz tone at 44.1 kHz in every channel, as 16-bit samples.
inline std::vector<unsigned char> tone16(uint32_t channels, uint32_t frames)
{
    std::vector<unsigned char> out;
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = int16_t(10000.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
        for (uint32_t c = 0; c < channels; ++c) {
            appendLittleEndian(out, uint16_t(v), 2);
        }
    }
    return out;
}

// Samples as the payload of a 32-bit float file (format 3), in this machine's byte order, which
// is the file's on every platform the project builds for.
inline std::vector<unsigned char> floatBytes(const std::vector<float> &samples)
{
    std::vector<unsigned char> out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// The same n bytes of noise every time.
inline std::vector<unsigned char> randomBytes(size_t n)
{
    std::mt19937 gen(12345);
    std::vector<unsigned char> out(n);
    for (auto &b : out) {
        b = (unsigned char)(gen() & 0xff);
    }
    return out;
}

inline void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace vnatest
