// Decodes a generated fixture of each format through the read-stream factory, in the 256-frame
// requests the playback processor makes, and reports times real time next to the time the
// format's reference decoder takes for the same file.
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Seconds on the monotonic clock, whose epoch is arbitrary, so only the difference between two
// calls means anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// Runs the command through the shell with its output discarded. A program that isn't installed
// makes the shell exit non-zero, so it returns false just like a command that ran and failed.
bool sh(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Wall time of the whole command, including starting the shell and the program, or -1 if it
// failed. Callers must check the sign before dividing by it.
double timeCommand(const std::string &command)
{
    const double t0 = now();
    if (!sh(command)) {
        return -1.0;
    }
    return now() - t0;
}

struct Result
{
    size_t frames = 0;
    size_t rate = 0;
    double seconds = 0.0;
};

Result decode(const std::string &path)
{
    Result r;
    // The clock starts before the stream is created, so opening the file counts towards the decode
    // time.
    const double t0 = now();
    std::unique_ptr<zelvane::AudioReadStream> s(
            zelvane::AudioReadStreamFactory::createReadStream(path));
    const size_t c = s->getChannelCount();
    // Samples are interleaved, so 256 frames of stereo need 512 floats.
    std::vector<float> block(256 * c);
    // A short read still counts the frames it returned; only a read of zero ends the loop.
    for (size_t n; (n = s->readInterleavedFrames(256, block.data())) > 0;) {
        r.frames += n;
    }
    r.seconds = now() - t0;
    r.rate = s->getSampleRate();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/zvstream-bench.XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    const std::string dir = pattern;
    const std::string wav = dir + "/src.wav";
    std::printf("making %d s fixtures in %s ...\n", seconds, dir.c_str());
    // music-like material: two tones and some noise, stereo 44.1 kHz 16-bit
    if (!sh("sox -D -n -r 44100 -c 2 -b 16 -t wavpcm " + wav + " synth " + std::to_string(seconds)
            + " sine 220 sine 330 synth pinknoise mix gain -10")) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }
    struct Format
    {
        const char *name;
        std::string file;
        // Empty when the file already exists, as for the source WAV that the other formats are
        // encoded from.
        std::string make;
        std::string reference; // a command that decodes the file to nothing
    } formats[] = {
            {"wav 16-bit", wav, "", "sox -D " + wav + " -t f32 /dev/null"},
            {"wav 24-bit", dir + "/s24.wav",
             "sox -D " + wav + " -b 24 -t wavpcm " + dir + "/s24.wav",
             "sox -D " + dir + "/s24.wav -t f32 /dev/null"},
            {"mp3 192k", dir + "/a.mp3", "lame --quiet -b 192 " + wav + " " + dir + "/a.mp3",
             "lame --quiet --decode " + dir + "/a.mp3 /dev/null"},
            {"ogg q5", dir + "/a.ogg", "oggenc -Q -q 5 -o " + dir + "/a.ogg " + wav,
             "oggdec -Q -o /dev/null " + dir + "/a.ogg"},
            {"opus 128k", dir + "/a.opus",
             "opusenc --quiet --bitrate 128 " + wav + " " + dir + "/a.opus",
             "opusdec --quiet --float " + dir + "/a.opus /dev/null"},
    };
    std::printf("%-11s %10s %9s %10s %12s %14s\n", "format", "frames", "time s", "x realtime",
                "x goal(100)", "ref time s");
    for (auto &f : formats) {
        if (!f.make.empty() && !sh(f.make)) {
            std::printf("%-11s (encoder missing)\n", f.name);
            continue;
        }
        const Result r = decode(f.file);
        // Audio length over decode time: 26460000 frames at 44100 Hz are 600 s, so decoding them
        // in 2 s gives 300, shown as 3.0 in the goal column.
        const double realtime = double(r.frames) / double(r.rate) / r.seconds;
        const double ref = timeCommand(f.reference);
        std::printf("%-11s %10zu %9.3f %10.0f %12.1f %14.3f  (ours/ref time %.2f)\n", f.name,
                    r.frames, r.seconds, realtime, realtime / 100.0, ref,
                    ref > 0 ? r.seconds / ref : 0.0);
    }
    sh("rm -rf " + dir);
    return 0;
}
