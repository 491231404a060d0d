// Helpers for the stream tests: a private temporary folder, shell commands for fixtures made by
// independent tools, a builder of (possibly malformed) WAV files, and whole-stream reading.
#pragma once

#include "zvaudiostream/AudioReadStream.h"
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvaudiostream/Exceptions.h"

#include "TestSignals.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace streamtest {

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/zvstream-test.XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = made;
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string file(const std::string &name) const { return m_path + "/" + name; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// Runs a shell command quietly; true on exit status 0.
inline bool run(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Output of a shell command (standard output only).
inline std::string capture(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

inline std::vector<unsigned char> readBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

inline void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A chained Ogg file is its links one after another.
inline void concatenate(const std::vector<std::string> &parts, const std::string &to)
{
    std::vector<unsigned char> all;
    for (const auto &p : parts) {
        const auto b = readBytes(p);
        all.insert(all.end(), b.begin(), b.end());
    }
    writeBytes(to, all);
}

inline std::vector<float> readFloats(const std::string &rawPath)
{
    const auto bytes = readBytes(rawPath);
    std::vector<float> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        std::memcpy(&out[i], &bytes[i * 4], 4);
    }
    return out;
}

// Reads the stream to its end through the interleaved retrieval in blocks of `block` frames.
inline std::vector<float> readAll(zelvane::AudioReadStream &s, size_t block = 256)
{
    const size_t c = s.getChannelCount();
    std::vector<float> out, buf(block * (c ? c : 1));
    for (;;) {
        const size_t n = s.readInterleavedFrames(block, buf.data());
        out.insert(out.end(), buf.begin(), buf.begin() + long(n * c));
        if (n == 0) {
            break;
        }
    }
    return out;
}

inline std::unique_ptr<zelvane::AudioReadStream> openStream(const std::string &path)
{
    return std::unique_ptr<zelvane::AudioReadStream>(
            zelvane::AudioReadStreamFactory::createReadStream(path));
}

// The reason an InvalidFileFormat carries when the file is opened, or "" when it opens.
inline std::string openFailure(const std::string &path)
{
    try {
        openStream(path);
        return "";
    } catch (const zelvane::InvalidFileFormat &e) {
        const std::string what = e.what();
        return what.substr(what.find("\": ") + 3);
    }
}

// How far, in cents, the strongest partial near `f` in x[from, from + n) lies from `f`.
inline double centsOff(const std::vector<float> &x, size_t from, size_t n, double rate, double f)
{
    return vnatest::cents(vnatest::estimateFrequency(x.data() + from, n, rate, f), f);
}

// One channel out of interleaved frames.
inline std::vector<float> channel(const std::vector<float> &frames, size_t channels, size_t c)
{
    std::vector<float> out;
    for (size_t i = c; i < frames.size(); i += channels) {
        out.push_back(frames[i]);
    }
    return out;
}

// Builds RIFF/WAVE byte images chunk by chunk, so that tests can damage any field.
class WavBuilder
{
public:
    WavBuilder &raw(const std::string &text)
    {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    WavBuilder &u16(uint32_t v) { return le(v, 2); }
    WavBuilder &u32(uint32_t v) { return le(v, 4); }
    WavBuilder &bytes(const std::vector<unsigned char> &b)
    {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    WavBuilder &fill(size_t n, unsigned char v = 0)
    {
        m_bytes.insert(m_bytes.end(), n, v);
        return *this;
    }
    // "RIFF" + size placeholder + "WAVE"
    WavBuilder &riff() { return raw("RIFF").u32(0).raw("WAVE"); }
    WavBuilder &fmt(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits,
                    uint32_t size = 16)
    {
        raw("fmt ").u32(size).u16(format).u16(channels).u32(rate).u32(rate * channels * bits / 8);
        u16(channels * bits / 8).u16(bits);
        return fill(size > 16 ? size - 16 : 0);
    }
    WavBuilder &data(const std::vector<unsigned char> &payload)
    {
        return raw("data").u32(uint32_t(payload.size())).bytes(payload);
    }
    // A standard 16-byte-format file around `payload`.
    static std::vector<unsigned char> simple(uint32_t format, uint32_t channels, uint32_t rate,
                                             uint32_t bits,
                                             const std::vector<unsigned char> &payload)
    {
        return WavBuilder().riff().fmt(format, channels, rate, bits).data(payload).get();
    }
    std::vector<unsigned char> get() const { return m_bytes; }

private:
    WavBuilder &le(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i) {
            m_bytes.push_back((unsigned char)((v >> (8 * i)) & 0xff));
        }
        return *this;
    }
    std::vector<unsigned char> m_bytes;
};

} // namespace streamtest
