/*
 * Exercises the WAV read and write streams through real files in a temporary folder. The reader
 * tests make their input with sox or byte by byte with WavBuilder, put it on disk, open it with
 * openStream and check samples, header values and error texts; openFailure gives the reason an
 * open failed, or an empty string when it succeeded. The writer tests let the stream go out of
 * scope before they judge the finished file, by its raw bytes, by soxi or by reading it back. Each
 * test makes its own TempDir and, inside it, often reuses one path for case after case. The tests
 * need sox and soxi on the command path and a system that has /dev/full.
 */
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvaudiostream/Exceptions.h"
#include "zvaudiostream/SimpleWavFileReadStream.h"
#include "zvaudiostream/SimpleWavFileWriteStream.h"

#include "StreamTestSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace zelvane;
using namespace streamtest;

namespace {

// A file in the extensible layout: a 40-byte format chunk whose sub-format identifier carries the
// sample format (the standard identifier's tail, or a foreign one when `tail` is not 0).
std::vector<unsigned char> extensible(uint32_t subFormat, uint32_t channels, uint32_t bits,
                                      const std::vector<unsigned char> &payload, int tail = 0)
{
    WavBuilder b;
    // The declared 40 bytes are the 16 of the plain layout, 2 for the extension's size and 22 for
    // the extension itself. A field added or dropped below must keep that sum, or the reader would
    // look for the data chunk at the wrong place.
    b.riff().raw("fmt ").u32(40).u16(0xFFFE).u16(channels).u32(8000);
    // Byte rate and block alignment follow from the arguments: 2 channels of 16 bits at 8000 Hz
    // give 32000 bytes per second and 4 bytes per frame.
    b.u32(8000 * channels * bits / 8).u16(channels * bits / 8).u16(bits);
    // After the extension's size come the valid bits, a zero channel mask and the first two bytes
    // of the 16-byte sub-format identifier, which hold the sample format code (1 for PCM, 3 for
    // float).
    b.u16(22).u16(bits).u32(0).u16(subFormat);
    if (tail) {
        // The foreign identifier keeps a valid format code in its first two bytes, so only a
        // reader that compares the other 14 bytes as well will refuse it.
        b.fill(14, (unsigned char)tail);
    } else {
        b.bytes({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
                 0x71});
    }
    return b.data(payload).get();
}

} // namespace

// Files made by sox decode to exactly the samples sox itself gives as raw floats: in the plain
// layout, and in the extensible one that sox writes by default for every 24-bit and every
// multichannel file.
TEST(WavReader, MatchesSoxForEveryDepthAndLayout)
{
    TempDir dir;
    struct Case
    {
        const char *encoding;
        int channels;
        int rate;
        bool extensible;
    } cases[] = {
            {"-b 8 -e unsigned-integer", 1, 8000, false},
            {"-b 16 -e signed-integer", 2, 44100, false},
            {"-b 24 -e signed-integer", 6, 96000, false},
            {"-b 32 -e floating-point", 2, 48000, false},
            {"-b 24 -e signed-integer", 2, 44100, true},
            {"-b 16 -e signed-integer", 6, 48000, true},
            {"-b 24 -e signed-integer", 1, 8000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + (c.extensible ? " extensible " : " plain ")
                     + std::to_string(c.channels));
        const std::string wav = dir.file("in.wav"), raw = dir.file("ref.f32");
        const std::string synth = "synth 0.5 sine 440 sine 550 sine 660 sine 770 sine 880 sine 990";
        // -D turns off sox's dither, whose random noise would stop the two conversions from
        // agreeing bit for bit. "-t wavpcm" forces the plain layout where sox would otherwise
        // choose the extensible one.
        ASSERT_TRUE(run("sox -D -n -r " + std::to_string(c.rate) + " -c "
                        + std::to_string(c.channels) + " " + c.encoding
                        + (c.extensible ? " " : " -t wavpcm ") + wav + " " + synth + " gain -1"));
        const auto header = readBytes(wav);
        // The format code sits at offset 20, after the 12-byte RIFF header and the 8-byte chunk
        // header; this check keeps the two indexed reads below inside the vector.
        ASSERT_GT(header.size(), 22u);
        // 0xFFFE is stored low byte first, as FE FF. This proves that sox really wrote the layout
        // the case is meant to cover, so a change in sox's defaults cannot quietly drop it from
        // the test.
        EXPECT_EQ(header[20] == 0xFE && header[21] == 0xFF, c.extensible);
        ASSERT_TRUE(run("sox -D " + wav + " -t f32 " + raw));
        const auto expected = readFloats(raw);

        auto s = openStream(wav);
        EXPECT_EQ(s->getChannelCount(), size_t(c.channels));
        EXPECT_EQ(s->getSampleRate(), size_t(c.rate));
        // The synthesised tone lasts half a second, so 44100 Hz gives 22050 frames.
        EXPECT_EQ(s->getFrameCountEstimate(), size_t(c.rate / 2));
        EXPECT_EQ(s->getError(), "");
        EXPECT_EQ(s->getTrackName(), "");
        const auto got = readAll(*s, 1000);
        // Must stop the test on a difference, because the loop below indexes both vectors by the
        // length of one.
        ASSERT_EQ(got.size(), expected.size());
        size_t mismatches = 0;
        // Samples are compared with no tolerance, which is fair because a float holds every 24-bit
        // value exactly. Counting the differences gives one failure per case instead of one for
        // each sample.
        for (size_t i = 0; i < got.size(); ++i) {
            mismatches += got[i] != expected[i];
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// The scale is a power of two for each integer depth: 128, 32768 and 8388608. The lowest code
// therefore gives exactly -1 while the highest stays one step below 1. 8-bit samples are unsigned
// with their zero at 128, so 255 becomes (255 - 128) / 128 = 127/128.
TEST(WavReader, SampleConversionAtTheLimitsOfEachDepth)
{
    TempDir dir;
    const std::string path = dir.file("x.wav");
    struct Case
    {
        uint32_t format, bits;
        std::vector<unsigned char> payload;
        std::vector<float> expected;
    } cases[] = {
            {1, 8, {0, 128, 255}, {-1.f, 0.f, 127.f / 128.f}},
            {1,
             16,
             {0x00, 0x80, 0xff, 0x7f, 0xff, 0xff},
             {-1.f, 32767.f / 32768.f, -1.f / 32768.f}},
            {1, 24, {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f}, {-1.f, 8388607.f / 8388608.f}},
            // 2.5 and -0.25 as little-endian floats: passed through unchanged
            {3, 32, {0, 0, 0x20, 0x40, 0, 0, 0x80, 0xbe}, {2.5f, -0.25f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        writeBytes(path, WavBuilder::simple(c.format, 1, 8000, c.bits, c.payload));
        auto s = openStream(path);
        // Exact equality works here because dividing by a power of two loses nothing in a float at
        // these depths.
        EXPECT_EQ(readAll(*s), c.expected);
    }
}

// The reasons are compared as whole strings, so rewording a message in the reader means changing
// this table too. Some cases also fix the order of the checks: 65535 channels of 16 bits would
// need a block alignment of 131070, which does not fit its 16-bit field, yet the reason expected
// is the channel count.
TEST(WavReader, MalformedHeadersGiveTheirReasons)
{
    TempDir dir;
    const std::string path = dir.file("bad.wav");
    // Four zero bytes serve as two 16-bit mono samples, one 16-bit stereo frame or one 32-bit
    // float. For 256 channels they are less than one frame, and the file must still open.
    const std::vector<unsigned char> two = {0, 0, 0, 0};
    struct Case
    {
        const char *name;
        std::vector<unsigned char> bytes;
        std::string reason; // "" opens
    } cases[] = {
            {"not WAVE", WavBuilder().raw("RIFF").u32(4).raw("AVI ").get(),
             "RIFF file is not WAVE format"},
            {"no RIFF", WavBuilder().raw("JUNK").u32(2).fill(2).get(),
             "end-of-file before expected tag \"RIFF\""},
            {"empty", {}, "end-of-file before expected tag \"RIFF\""},
            {"cut tag", WavBuilder().raw("RI").get(), "incomplete tag"},
            {"cut number", WavBuilder().raw("RIFF").u16(0).get(), "incomplete number"},
            {"no data chunk", WavBuilder().riff().fmt(1, 1, 8000, 16).get(),
             "end-of-file before expected tag \"data\""},
            {"fmt size 0", WavBuilder().riff().raw("fmt ").u32(0).data(two).get(),
             "empty format chunk"},
            {"extensible without its extension", WavBuilder::simple(0xFFFE, 2, 8000, 16, two),
             "only PCM and float WAV formats are supported by this reader"},
            {"extensible PCM", extensible(1, 2, 16, two), ""},
            {"extensible float", extensible(3, 1, 32, two), ""},
            {"extensible ADPCM", extensible(2, 1, 16, two),
             "only PCM and float WAV formats are supported by this reader"},
            {"extensible, foreign identifier", extensible(1, 1, 16, two, 0x42),
             "only PCM and float WAV formats are supported by this reader"},
            {"16-bit float", WavBuilder::simple(3, 1, 8000, 16, two),
             "float samples of 16 bits are not supported, only of 32 bits"},
            {"24-bit float", WavBuilder::simple(3, 1, 8000, 24, {0, 0, 0x80}),
             "float samples of 24 bits are not supported, only of 32 bits"},
            {"block alignment too small",
             WavBuilder()
                     .riff()
                     .raw("fmt ")
                     .u32(16)
                     .u16(1)
                     .u16(2)
                     .u32(8000)
                     .u32(32000)
                     .u16(2)
                     .u16(16)
                     .data(two)
                     .get(),
             "block alignment 2 does not match 2 channels of 16 bits"},
            {"block alignment 0",
             WavBuilder()
                     .riff()
                     .raw("fmt ")
                     .u32(16)
                     .u16(1)
                     .u16(1)
                     .u32(8000)
                     .u32(16000)
                     .u16(0)
                     .u16(16)
                     .data(two)
                     .get(),
             "block alignment 0 does not match 1 channels of 16 bits"},
            {"ADPCM", WavBuilder::simple(2, 1, 8000, 16, two),
             "only PCM and float WAV formats are supported by this reader"},
            {"12 bits", WavBuilder::simple(1, 1, 8000, 12, two), "unsupported bit depth"},
            {"32-bit PCM", WavBuilder::simple(1, 1, 8000, 32, two),
             "32-bit samples are only supported in float format, not PCM"},
            {"zero channels", WavBuilder::simple(1, 0, 8000, 16, two),
             "unsupported channel count 0"},
            {"257 channels", WavBuilder::simple(1, 257, 8000, 16, two),
             "unsupported channel count 257"},
            {"65535 channels", WavBuilder::simple(1, 65535, 8000, 16, two),
             "unsupported channel count 65535"},
            {"256 channels", WavBuilder::simple(1, 256, 8000, 16, two), ""},
            {"rate 0", WavBuilder::simple(1, 1, 0, 16, two), "unsupported sample rate 0"},
            {"rate 2^32-1", WavBuilder::simple(1, 1, 0xFFFFFFFF, 16, two),
             "unsupported sample rate 4294967295"},
            {"fmt size 18", WavBuilder().riff().fmt(1, 2, 8000, 16, 18).data(two).get(), ""},
            // a chunk claiming nearly 4 GiB: found incomplete at once, no backward seek, no hang
            {"huge chunk",
             WavBuilder().riff().fmt(1, 1, 8000, 16).raw("LIST").u32(0xFFFFFFF0).fill(8).get(),
             "incomplete chunk following tag \"LIST\""},
            {"even LIST",
             WavBuilder().riff().fmt(1, 1, 8000, 16).raw("LIST").u32(4).fill(4).data(two).get(),
             ""},
            // odd-sized chunks are followed by a pad byte, which must be skipped
            {"odd LIST",
             WavBuilder().riff().fmt(1, 1, 8000, 16).raw("LIST").u32(3).fill(4).data(two).get(),
             ""},
            {"odd fmt", WavBuilder().riff().fmt(1, 1, 8000, 16, 17).fill(1).data(two).get(), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        EXPECT_EQ(openFailure(path), c.reason);
    }
}

// A format chunk of 1 to 15 bytes gets its notice on standard output; an empty one is an
// invalid file like any other, and prints nothing.
TEST(WavReader, ShortFormatChunkIsReportedOnStandardOutput)
{
    TempDir dir;
    const std::string path = dir.file("short.wav");
    // The fields written add up to the declared 14 bytes (2 + 2 + 4 + 4 + 2); the bits per sample,
    // which would make 16, are left out.
    writeBytes(path,
               WavBuilder()
                       .riff()
                       .raw("fmt ")
                       .u32(14)
                       .u16(1)
                       .u16(1)
                       .u32(8000)
                       .u32(16000)
                       .u16(2)
                       .data({0, 0})
                       .get());
    // Capturing has to start before the open that prints, and GetCapturedStdout ends it;
    // googletest allows only one capture of standard output at a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(openFailure(path), "unexpectedly short format chunk");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fmtSize = 14\n");

    writeBytes(path, WavBuilder().riff().raw("fmt ").u32(0).data({0, 0}).get());
    testing::internal::CaptureStdout();
    EXPECT_EQ(openFailure(path), "empty format chunk");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Every prefix of a valid file either throws one of the reader's own reasons or opens and then
// reads only what is there.
TEST(WavReader, EveryTruncationOfAValidFileFailsCleanly)
{
    TempDir dir;
    const std::string path = dir.file("cut.wav");
    std::vector<unsigned char> payload(40);
    for (size_t i = 0; i < payload.size(); ++i) {
        // The cast keeps the low eight bits, so the values wrap once i * 7 passes 255: i = 37
        // gives 259, stored as 3.
        payload[i] = (unsigned char)(i * 7);
    }
    // The longer format chunk and the odd-sized LIST with its pad byte are there so that cuts also
    // fall inside an extension, a skipped chunk and its padding. The payload must stay last, since
    // the start of the data is worked out from the end below.
    const auto full = WavBuilder()
                              .riff()
                              .fmt(1, 2, 8000, 16, 18)
                              .raw("LIST")
                              .u32(3)
                              .fill(4)
                              .data(payload)
                              .get();
    // The bound is inclusive, so the last pass opens the whole file.
    for (size_t len = 0; len <= full.size(); ++len) {
        SCOPED_TRACE(len);
        writeBytes(path, std::vector<unsigned char>(full.begin(), full.begin() + long(len)));
        try {
            auto s = openStream(path);
            const size_t dataStart = full.size() - payload.size();
            // An open may succeed only once the data chunk's header is complete. The check also
            // keeps the unsigned subtraction below from wrapping round.
            ASSERT_GE(len, dataStart);
            const auto got = readAll(*s, 3);
            // whole frames of 4 bytes only
            EXPECT_EQ(got.size(), (len - dataStart) / 4 * 2);
        } catch (const InvalidFileFormat &) { }
    }
}

// The size field claims 4294967295 bytes but only 20 follow, which is 10 mono samples of 16 bits.
// The estimate must come from what the file holds, not from the field.
TEST(WavReader, DataSizePastTheEndReadsToTheEndAndEstimatesWhatIsThere)
{
    TempDir dir;
    const std::string path = dir.file("long.wav");
    writeBytes(path,
               WavBuilder()
                       .riff()
                       .fmt(1, 1, 8000, 16)
                       .raw("data")
                       .u32(0xFFFFFFFF)
                       .fill(20, 0x40)
                       .get());
    auto s = openStream(path);
    EXPECT_EQ(s->getFrameCountEstimate(), 10u);
    EXPECT_EQ(readAll(*s, 7).size(), 10u);
    float f;
    // Reading on after the end gives a count of 0, not an exception.
    EXPECT_EQ(s->readInterleavedFrames(1, &f), 0u);
}

TEST(WavReader, DataEndsAtTheChunkSizeEvenWithMoreChunksAfterIt)
{
    TempDir dir;
    const std::string path = dir.file("trailer.wav");
    // The data chunk has an odd size, so a pad byte stands between it and LIST. That byte
    // completes the third sample; reading any further would turn the LIST chunk into sound.
    writeBytes(path,
               WavBuilder()
                       .riff()
                       .fmt(1, 1, 8000, 16)
                       .data({1, 0, 2, 0, 3})
                       .fill(1)
                       .raw("LIST")
                       .u32(4)
                       .fill(4)
                       .get());
    auto s = openStream(path);
    // five bytes: two whole samples and a third begun inside the chunk
    EXPECT_EQ(readAll(*s).size(), 3u);
    float buf[4];
    // Asking for no frames at the end of the data is a valid call that returns 0.
    EXPECT_EQ(s->getFrames(0, buf), 0u);
}

TEST(WavReader, DirectoryOrMissingFileIsNotFound)
{
    TempDir dir;
    const std::string folder = dir.file("folder.wav");
    // A directory exists and on Linux can even be opened for reading, so a check for existence
    // alone would not lead to FileNotFound.
    ASSERT_TRUE(run("mkdir " + folder));
    EXPECT_THROW(openStream(folder), FileNotFound);
    EXPECT_THROW(openStream(dir.file("none.wav")), FileNotFound);
}

TEST(WavWriter, RoundTripIsAtThe24BitNoiseFloor)
{
    TempDir dir;
    for (size_t channels : {1, 2, 6}) {
        for (size_t rate : {8000, 44100, 96000}) {
            SCOPED_TRACE(std::to_string(channels) + " x " + std::to_string(rate));
            const std::string path = dir.file("rt.wav");
            // A quarter of a second; 44100 Hz gives 11025 frames, an odd number, so the two writes
            // below differ in length (5512 and 5513).
            const size_t frames = rate / 4;
            std::vector<std::vector<float>> chans;
            for (size_t c = 0; c < channels; ++c) {
                // Each channel gets its own frequency, so channels swapped on the way through
                // would show up as a large error.
                chans.push_back(vnatest::windowedSine(300.0 + 100.0 * double(c), double(rate),
                                                      frames, 0.9));
            }
            const auto in = vnatest::interleave(chans);
            {
                SimpleWavFileWriteStream w(AudioWriteStream::Target(path, channels, rate));
                w.putInterleavedFrames(frames / 2, in.data());
                // The offset counts samples: frames / 2 is rounded down first and then multiplied
                // by the channels, so the second write starts on a frame boundary, exactly where
                // the first one ended.
                w.putInterleavedFrames(frames - frames / 2, in.data() + frames / 2 * channels);
                w.finish();
                EXPECT_EQ(w.getError(), "");
            }
            // soxi -s prints the samples per channel from the header, so the written sizes are
            // checked by a program other than our own reader.
            EXPECT_EQ(capture("soxi -s " + path), std::to_string(frames) + "\n");
            auto s = openStream(path);
            ASSERT_EQ(s->getChannelCount(), channels);
            ASSERT_EQ(s->getSampleRate(), rate);
            const auto out = readAll(*s);
            ASSERT_EQ(out.size(), in.size());
            std::vector<float> err(in.size());
            double maxErr = 0.0;
            for (size_t i = 0; i < in.size(); ++i) {
                err[i] = out[i] - in[i];
                maxErr = std::max(maxErr, double(std::fabs(err[i])));
            }
            // 1/8388608 is one step of a 24-bit sample, about -138.5 dB relative to 1.0.
            EXPECT_LE(maxErr, 1.0 / 8388608.0);
            EXPECT_LT(vnatest::rmsDb(err.data(), err.size()), -138.0);
        }
    }
}

TEST(WavWriter, ClampsAndWritesTheTopThreeBytes)
{
    TempDir dir;
    const std::string path = dir.file("clamp.wav");
    // Values beyond full scale must stick at the nearest limit instead of wrapping: 1 and 1.5 both
    // become 0x7FFFFF, -1 and -7 both 0x800000. A NaN is written as zero.
    const float in[] = {1.f, -1.f, 0.f, 1.5f, -7.f, std::nanf("")};
    {
        SimpleWavFileWriteStream w(AudioWriteStream::Target(path, 1, 8000));
        w.putInterleavedFrames(6, in);
    }
    const auto bytes = readBytes(path);
    // 44 bytes of header and 6 samples of 3 bytes each. No finish() was called, so the destructor
    // has to complete the file.
    ASSERT_EQ(bytes.size(), 44u + 18u);
    const std::vector<unsigned char> expected = {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0, 0, 0,
                                                 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 44, bytes.end()), expected);
}

TEST(WavWriter, DestructionPatchesTheSizes)
{
    TempDir dir;
    const std::string path = dir.file("sizes.wav");
    {
        SimpleWavFileWriteStream w(AudioWriteStream::Target(path, 2, 44100));
        // until completed the sizes read "0000"
        const auto early = readBytes(path);
        // The full header has reached the disk before any frame is put, while the stream is still
        // open.
        ASSERT_EQ(early.size(), 44u);
        EXPECT_EQ(std::string(early.begin() + 4, early.begin() + 8), "0000");
        const std::vector<float> frames(20, 0.25f);
        w.putInterleavedFrames(10, frames.data());
    }
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 104u);
    // Each byte is widened to uint32_t before the shift, because a top byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    auto le32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
                | uint32_t(bytes[at + 3]) << 24;
    };
    // The RIFF size leaves out its own 8-byte chunk header: 104 - 8 = 96. The data size at offset
    // 40 is 10 frames of 2 channels of 3 bytes, 60.
    EXPECT_EQ(le32(4), 96u);
    EXPECT_EQ(le32(40), 60u);
    EXPECT_EQ(le32(24), 44100u);
    // The byte rate: 2 channels of 3 bytes make 6 bytes per frame.
    EXPECT_EQ(le32(28), 44100u * 6);
}

TEST(WavWriter, UnwritablePathAndFullDiskAreReported)
{
    TempDir dir;
    // The parent folders do not exist, so creating the file fails whatever rights the user running
    // the test has.
    const std::string bad = dir.file("no/such/folder/x.wav");
    try {
        SimpleWavFileWriteStream w(AudioWriteStream::Target(bad, 2, 44100));
        FAIL() << "opened an unwritable path";
    } catch (const FailedToWriteFile &e) {
        EXPECT_EQ(std::string(e.what()), "Failed to write file \"" + bad + "\"");
    }

    // /dev/full accepts the open and fails every write with "no space left"
    const std::vector<float> frames(2 * 100000, 0.1f);
    // Buffering decides whether the full disk is noticed in the constructor, in the put or in
    // finish(), so the whole sequence is inside the try and either exception type counts.
    bool reported = false;
    try {
        SimpleWavFileWriteStream w(AudioWriteStream::Target("/dev/full", 2, 44100));
        w.putInterleavedFrames(100000, frames.data());
        // Called explicitly so that a late write error can still be thrown: an exception leaving a
        // destructor would by default end the program.
        w.finish();
    } catch (const FileOperationFailed &e) {
        reported = true;
        EXPECT_EQ(e.getOperation(), "write");
    } catch (const FailedToWriteFile &) {
        reported = true;
    }
    EXPECT_TRUE(reported);
}
