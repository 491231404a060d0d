// Writes WAV fixtures from generated samples: 32-bit float and 8-bit PCM, for tests that hand
// a file to a reader or to the whole program.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vnatest {

namespace wavdetail {

inline void put(std::ofstream &out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.put(char((v >> (8 * i)) & 0xff));
    }
}

// The RIFF and format headers and the data chunk's header.
inline void header(std::ofstream &out, int format, int channels, int rate, int bits,
                   uint32_t dataBytes)
{
    const uint32_t frameBytes = uint32_t(channels * bits / 8);
    out.write("RIFF", 4);
    put(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, uint32_t(format), 2);
    put(out, uint32_t(channels), 2);
    put(out, uint32_t(rate), 4);
    put(out, uint32_t(rate) * frameBytes, 4);
    put(out, frameBytes, 2);
    put(out, uint32_t(bits), 2);
    out.write("data", 4);
    put(out, dataBytes, 4);
}

} // namespace wavdetail

// Interleaved samples as a 32-bit float WAV; false when the file cannot be written.
inline bool writeFloatWav(const std::string &path, int channels, int rate,
                          const std::vector<float> &interleaved)
{
    std::ofstream out(path, std::ios::binary);
    wavdetail::header(out, 3, channels, rate, 32, uint32_t(interleaved.size() * 4));
    out.write(reinterpret_cast<const char *>(interleaved.data()),
              std::streamsize(interleaved.size() * 4));
    return bool(out);
}

// `seconds` of one second of 8-bit mono samples repeated (a long file without a long buffer).
inline bool writeRepeated8BitWav(const std::string &path, int rate, int seconds,
                                 const std::vector<uint8_t> &oneSecond)
{
    std::ofstream out(path, std::ios::binary);
    wavdetail::header(out, 1, 1, rate, 8, uint32_t(rate) * uint32_t(seconds));
    for (int s = 0; s < seconds; ++s) {
        out.write(reinterpret_cast<const char *>(oneSecond.data()), rate);
    }
    return bool(out);
}

} // namespace vnatest
