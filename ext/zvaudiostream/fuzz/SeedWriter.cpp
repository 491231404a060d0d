// Writes fuzz seeds with the project's own writers: short 24-bit WAV and Ogg Opus files.
#include "zvaudiostream/OpusWriteStream.h"
#include "zvaudiostream/SimpleWavFileWriteStream.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WAV-DIR OPUS-DIR\n", argv[0]);
        return 2;
    }
    std::vector<float> frames(2 * 2000);
    for (size_t i = 0; i < frames.size(); ++i) {
        // i / 2 is the frame index, so both channels carry the same sine: 0.05 radians a frame,
        // about 351 Hz at 44100 Hz.
        frames[i] = float(0.5 * std::sin(0.05 * double(i / 2)));
    }
    try {
        using zelvane::AudioWriteStream;
        zelvane::SimpleWavFileWriteStream wav(
                AudioWriteStream::Target(std::string(argv[1]) + "/written.wav", 2, 44100));
        wav.putInterleavedFrames(2000, frames.data());
        // Called here rather than left to the destructor, which swallows the exception: a WAV seed
        // that could not be completed must end in exit status 1.
        wav.finish();
        zelvane::OpusWriteStream opus(
                AudioWriteStream::Target(std::string(argv[2]) + "/written.opus", 2, 44100));
        opus.putInterleavedFrames(2000, frames.data());
        opus.finish();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
