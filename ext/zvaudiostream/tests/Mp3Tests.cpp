/*
 * Tests MP3 decoding through openStream with files made on the spot: sox synthesises a one-second
 * stereo tone and lame encodes it once for the whole suite, so both tools must be installed. The
 * tests read that file or write altered and substitute files beside it, and check length, pitch,
 * level and the answers to empty, missing, cut and damaged input.
 */
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvaudiostream/Exceptions.h"

#include "StreamTestSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zelvane;
using namespace streamtest;

namespace {
// The directory is shared by the tests, so tagged.mp3 must stay as encoded; a test that damages it
// writes the result under another name.
class Mp3Reader : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // 1 s of 440 Hz left, 660 Hz right at 44.1 kHz
        ASSERT_TRUE(run("sox -D -n -r 44100 -c 2 -b 16 -t wavpcm " + s_dir->file("tone.wav")
                        + " synth 1 sine 440 sine 660 gain -6"));
        ASSERT_TRUE(run("lame --quiet -b 192 --add-id3v2 --tt Title --ta Artist "
                        + s_dir->file("tone.wav") + " " + s_dir->file("tagged.mp3")));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static TempDir *s_dir;
};
TempDir *Mp3Reader::s_dir = nullptr;

} // namespace

TEST_F(Mp3Reader, DecodesExactLengthAndPitchWithALameHeader)
{
    auto s = openStream(s_dir->file("tagged.mp3"));
    ASSERT_EQ(s->getChannelCount(), 2u);
    EXPECT_EQ(s->getSampleRate(), 44100u);
    // 44100 is no multiple of the 1152 samples in an MP3 frame, so the exact count holds only if
    // the encoder's delay and padding are left out.
    EXPECT_EQ(s->getFrameCountEstimate(), 44100u);
    EXPECT_EQ(s->getTrackName(), ""); // MP3 tags are not read
    const auto frames = readAll(*s, 1000);
    ASSERT_EQ(frames.size(), 2u * 44100u);
    const auto left = channel(frames, 2, 0), right = channel(frames, 2, 1);
    // Skips 4410 frames and measures 35280, which leaves out 0.1 s at either end.
    EXPECT_NEAR(
            vnatest::cents(vnatest::estimateFrequency(left.data() + 4410, 35280, 44100, 440), 440),
            0, 2);
    EXPECT_NEAR(
            vnatest::cents(vnatest::estimateFrequency(right.data() + 4410, 35280, 44100, 660), 660),
            0, 2);
    // A sine's RMS is 3 dB below its peak, so the peak at -6 dB gives -9.
    EXPECT_NEAR(vnatest::rmsDb(left.data() + 4410, 35280), -9.0, 0.5);
}

TEST_F(Mp3Reader, ZeroFrameRequestReturnsZero)
{
    auto s = openStream(s_dir->file("tagged.mp3"));
    float f[2];
    EXPECT_EQ(s->readInterleavedFrames(0, f), 0u);
    EXPECT_EQ(s->getFrames(0, f), 0u);
}

TEST_F(Mp3Reader, FilesWithoutFramesOpenWithNoChannels)
{
    struct Case
    {
        const char *name;
        std::vector<unsigned char> bytes;
    } cases[] = {
            {"text.mp3", std::vector<unsigned char>(2000, 'x')},
            {"empty.mp3", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(s_dir->file(c.name), c.bytes);
        // Opening does not throw here; a caller learns from the zero channel count that there is
        // nothing to decode.
        auto s = openStream(s_dir->file(c.name));
        EXPECT_EQ(s->getChannelCount(), 0u);
        float f[4];
        EXPECT_EQ(s->readInterleavedFrames(1, f), 0u);
    }
}

TEST_F(Mp3Reader, MissingFileOrDirectoryIsNotFound)
{
    EXPECT_THROW(openStream(s_dir->file("none.mp3")), FileNotFound);
    ASSERT_TRUE(run("mkdir -p " + s_dir->file("dir.mp3")));
    EXPECT_THROW(openStream(s_dir->file("dir.mp3")), FileNotFound);
}

TEST_F(Mp3Reader, TruncatedFileEndsEarlyWithoutError)
{
    auto bytes = readBytes(s_dir->file("tagged.mp3"));
    bytes.resize(bytes.size() / 2 + 17); // cut inside a frame
    writeBytes(s_dir->file("cut.mp3"), bytes);
    auto s = openStream(s_dir->file("cut.mp3"));
    const auto frames = readAll(*s);
    // Half the file is about 22050 frames; the wide bounds allow for the tag and the cut frame.
    EXPECT_GT(frames.size(), 2u * 15000u);
    EXPECT_LT(frames.size(), 2u * 30000u);
    EXPECT_EQ(s->getError(), "");
}

// A long run of 0xFF bytes in mid-file makes the decoder give up its resync: the frames before it
// arrive, then one "error in decoder", then nothing more.
TEST_F(Mp3Reader, ResyncFailureIsAnErrorInDecoderAfterTheGoodFrames)
{
    auto bytes = readBytes(s_dir->file("tagged.mp3"));
    const size_t at = bytes.size() / 2;
    // At 192 kbit/s a frame takes about 627 bytes, so 2000 bytes wipe out about three in a row.
    for (size_t i = at; i < at + 2000 && i < bytes.size(); ++i) {
        bytes[i] = 0xff;
    }
    writeBytes(s_dir->file("resync.mp3"), bytes);
    auto s = openStream(s_dir->file("resync.mp3"));
    ASSERT_EQ(s->getChannelCount(), 2u);
    std::vector<float> buf(512);
    size_t frames = 0;
    try {
        for (size_t n; (n = s->readInterleavedFrames(256, buf.data())) > 0;) {
            frames += n;
        }
        FAIL() << "no decoder error after " << frames << " frames";
    } catch (const InvalidFileFormat &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Invalid file format for file \"" + s_dir->file("resync.mp3")
                          + "\": error in decoder");
    }
    EXPECT_GT(frames, 15000u);
    // rfind from position 0 tests the prefix only, which leaves the error code open.
    EXPECT_EQ(s->getError().rfind("MiniMP3ReadStream: Failed to read from file (error code ", 0),
              0u);
    EXPECT_EQ(s->readInterleavedFrames(256, buf.data()), 0u);
}
