/*
 * Tests reading and writing Ogg Opus files through the stream factory and OpusWriteStream, with
 * sox, opusenc, opusinfo, opusdec and soxi as independent makers and checkers. Set-up builds
 * one-second tones once, in a temporary folder shared through a static pointer. Reader tests open
 * those files, drain them with readAll, then compare length and pitch with the known tone. Writer
 * tests go the other way: they write a file, let the writer finish, and read the result back. The
 * command line tools must be installed, since set-up stops at the first command that fails.
 */
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvaudiostream/Exceptions.h"
#include "zvaudiostream/OpusWriteStream.h"

#include "StreamTestSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/wait.h>
#include <unistd.h>

using namespace zelvane;
using namespace streamtest;

namespace {
// Tests add their own files to the shared folder, so a new test must not reuse a name that another
// relies on: tagged.opus is read by two tests and mono440.wav is encoded again by a third.
class OpusStreams : public testing::Test
{
protected:
    // Runs once before the first test of the suite. The order matters: the encoder needs the WAV
    // files, and the chained files need the encoded ones.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        const auto &d = *s_dir;
        // -D turns dithering off and -n means no input file, so synth is the only source. At 48000
        // Hz, the rate the reader reports for Opus, one second is exactly 48000 frames, which the
        // length checks count on.
        const std::string sox = "sox -D -n -r 48000 -b 16 -t wavpcm ";
        ASSERT_TRUE(run(sox + "-c 1 " + d.file("mono440.wav") + " synth 1 sine 440 gain -6"));
        ASSERT_TRUE(run(sox + "-c 2 " + d.file("stereo660.wav") + " synth 1 sine 660 gain -6"));
        ASSERT_TRUE(run(sox + "-c 2 " + d.file("stereo440.wav") + " synth 1 sine 440 gain -6"));
        ASSERT_TRUE(run(sox + "-c 1 " + d.file("mono660.wav") + " synth 1 sine 660 gain -6"));
        // each link gets its own serial number, as chained streams must
        int serial = 1000;
        // The counter is captured by reference and raised before use, so the first call yields
        // serial 1001, the next 1002, and no two encodes in this set-up share one.
        const auto enc = [&serial] {
            return "opusenc --quiet --bitrate 96 --serial " + std::to_string(++serial) + " ";
        };
        // One tag name is in capitals and the other in small letters, so the tag test covers both
        // spellings.
        ASSERT_TRUE(run(enc() + "--comment TITLE=A --comment artist=B " + d.file("stereo440.wav")
                        + " " + d.file("tagged.opus")));
        for (const char *n : {"mono440", "stereo660", "stereo440", "mono660"}) {
            ASSERT_TRUE(run(enc() + d.file(std::string(n) + ".wav") + " "
                            + d.file(std::string(n) + ".opus")));
        }
        // The first part decides the channel count the reader reports, so both orders are built:
        // one makes the reader mix stereo down, the other makes it spread mono over two channels.
        concatenate({d.file("mono440.opus"), d.file("stereo660.opus")},
                    d.file("monoThenStereo.opus"));
        concatenate({d.file("stereo440.opus"), d.file("mono660.opus")},
                    d.file("stereoThenMono.opus"));
    }
    static void TearDownTestSuite()
    {
        // The TempDir destructor deletes the folder together with whatever the tests left in it.
        delete s_dir;
        s_dir = nullptr;
    }
    // Static because gtest makes a new fixture object for each test, while the folder has to
    // outlive them all.
    static TempDir *s_dir;
};
TempDir *OpusStreams::s_dir = nullptr;

} // namespace

TEST_F(OpusStreams, DecodesExactLengthPitchAndTags)
{
    auto s = openStream(s_dir->file("tagged.opus"));
    EXPECT_EQ(s->getChannelCount(), 2u);
    EXPECT_EQ(s->getSampleRate(), 48000u);
    EXPECT_EQ(s->getFrameCountEstimate(), 48000u);
    EXPECT_EQ(s->getTrackName(), "A");
    EXPECT_EQ(s->getArtistName(), "B");
    const auto frames = readAll(*s);
    ASSERT_EQ(frames.size(), 2u * 48000u);
    // Measures channel 1 from 0.1 s to 0.9 s (4800 + 38400 = 43200 of 48000 frames), so that the
    // start and end of the tone don't disturb the estimate. Two cents is about 0.5 Hz at 440 Hz.
    EXPECT_NEAR(centsOff(channel(frames, 2, 1), 4800, 38400, 48000, 440), 0, 2);
}

TEST_F(OpusStreams, TagNamesIgnoreCaseAndValuesKeepLaterEquals)
{
    const std::string path = s_dir->file("tags.opus");
    // The name ends at the first equals sign, so title=A=B must give the value A=B. The two artist
    // comments differ only in case and count as the same tag, of which the later one is kept.
    ASSERT_TRUE(run("opusenc --quiet --comment title=A=B --comment ARTIST=first --comment "
                    "Artist=second "
                    + s_dir->file("mono440.wav") + " " + path));
    auto s = openStream(path);
    EXPECT_EQ(s->getTrackName(), "A=B");
    EXPECT_EQ(s->getArtistName(), "second");
}

// Every frame of every link arrives, converted to the first link's channel count, whatever the
// request size.
TEST_F(OpusStreams, ChainedLinksWithOtherChannelCountsLoseNothing)
{
    struct Case
    {
        const char *file;
        size_t channels;
        double first, second;
    } cases[] = {{"monoThenStereo.opus", 1, 440, 660}, {"stereoThenMono.opus", 2, 440, 660}};
    for (const auto &c : cases) {
        // Sizes of 1 and 3 frames make many tiny requests, 255, 256 and 4097 lie at or next to
        // powers of two, and 48000 asks for a whole link at once. A frame lost or repeated at a
        // request boundary or at the join would change the total.
        for (size_t block : {1, 3, 255, 256, 4097, 48000}) {
            SCOPED_TRACE(std::string(c.file) + " block " + std::to_string(block));
            auto s = openStream(s_dir->file(c.file));
            ASSERT_EQ(s->getChannelCount(), c.channels);
            // The estimate covers both links: 2 x 48000 frames, counted per channel and not per
            // sample.
            EXPECT_EQ(s->getFrameCountEstimate(), 96000u);
            const auto frames = readAll(*s, block);
            ASSERT_EQ(frames.size(), 96000u * c.channels);
            // Length is checked for each block size, but the slower pitch estimate runs for one
            // size only.
            if (block != 256) {
                continue;
            }
            for (size_t ch = 0; ch < c.channels; ++ch) {
                const auto x = channel(frames, c.channels, ch);
                EXPECT_NEAR(centsOff(x, 4800, 38400, 48000, c.first), 0, 2);
                // The second link starts at frame 48000, so its window starts at 48000 + 4800 =
                // 52800 and ends at 91200, inside that link.
                EXPECT_NEAR(centsOff(x, 52800, 38400, 48000, c.second), 0, 2);
            }
        }
    }
}

TEST_F(OpusStreams, OpenFailures)
{
    EXPECT_THROW(openStream(s_dir->file("none.opus")), FileNotFound);
    writeBytes(s_dir->file("text.opus"), std::vector<unsigned char>(3000, 'x'));
    writeBytes(s_dir->file("empty.opus"), {});
    for (const char *name : {"text.opus", "empty.opus"}) {
        SCOPED_TRACE(name);
        // Caught by hand and not with EXPECT_THROW because the message is compared too. The text
        // must name the full path and be the same for wrong content and for no content.
        try {
            openStream(s_dir->file(name));
            ADD_FAILURE() << "opened";
        } catch (const InvalidFileFormat &e) {
            EXPECT_EQ(std::string(e.what()),
                      "Invalid file format for file \"" + s_dir->file(name)
                              + "\": failed to open audio file");
        }
    }
}

TEST_F(OpusStreams, DamagedFilesEndCleanlyOrReportTheDecoder)
{
    const auto good = readBytes(s_dir->file("tagged.opus"));
    auto cut = good;
    cut.resize(good.size() / 2);
    auto smashed = good;
    // Overwrites 500 bytes from one third of the file with a fixed pattern, not random data, so
    // that a failure can be repeated with the same bytes.
    for (size_t i = good.size() / 3; i < good.size() / 3 + 500; ++i) {
        smashed[i] = (unsigned char)(i * 37);
    }
    for (const auto &bytes : {cut, smashed}) {
        writeBytes(s_dir->file("damaged.opus"), bytes);
        try {
            auto s = openStream(s_dir->file("damaged.opus"));
            const auto frames = readAll(*s);
            // Damage may shorten the audio but must not add to it: the intact file holds 48000
            // stereo frames. Only InvalidFileFormat is accepted as an alternative, so another
            // exception type fails the test.
            EXPECT_LE(frames.size(), 2u * 48000u);
        } catch (const InvalidFileFormat &) { }
    }
}

TEST_F(OpusStreams, WriterRoundTripThroughOurReaderAndOpusdec)
{
    const std::string path = s_dir->file("written.opus");
    const size_t rate = 44100;
    const auto tone = vnatest::sine(1000, double(rate), rate, 0.5);
    {
        OpusWriteStream w(AudioWriteStream::Target(path, 2, rate));
        const auto frames = vnatest::interleave({tone, tone});
        w.putInterleavedFrames(rate / 3, frames.data());
        // Continues where the first call stopped. With 44100 frames, the first call takes 14700
        // and this one 29400, starting at sample 2 x 14700 because the buffer is interleaved
        // stereo. A writer that lost its state between calls would show up in the length or the
        // pitch.
        w.putInterleavedFrames(rate - rate / 3, frames.data() + 2 * (rate / 3));
        w.finish();
        EXPECT_EQ(w.getError(), "");
    }
    auto s = openStream(path);
    ASSERT_EQ(s->getChannelCount(), 2u);
    const auto frames = readAll(*s);
    // The file was written at 44100 Hz but is read at 48000 Hz, so one second comes back as about
    // 48000 frames, not 44100.
    const double frames48 = double(frames.size() / 2);
    EXPECT_NEAR(frames48, 48000.0, 960.0); // within one 20 ms Opus frame
    EXPECT_NEAR(centsOff(channel(frames, 2, 0), 4800, 38400, 48000, 1000), 0, 2);

    ASSERT_TRUE(run("opusinfo " + path));
    ASSERT_TRUE(run("opusdec --quiet --rate 48000 " + path + " " + s_dir->file("dec.wav")));
    // soxi -D prints the length in seconds. The tolerance of 0.02 s is the same 960 frames at
    // 48000 Hz that the reader is allowed above.
    const double seconds = std::stod(capture("soxi -D " + s_dir->file("dec.wav")));
    EXPECT_NEAR(seconds, 1.0, 0.02);
}

// Two files written by us and chained one after the other decode whole: each has a serial
// number of its own, so the second is a new link and not a damaged part of the first. Each is
// written by a process of its own, as two exports of two sessions of the application are.
TEST_F(OpusStreams, TwoWrittenFilesChainedDecodeWithNoHole)
{
    const size_t rate = 48000;
    std::vector<std::string> parts;
    for (double f : {440.0, 660.0}) {
        parts.push_back(s_dir->file("part" + std::to_string(int(f)) + ".opus"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto tone = vnatest::sine(f, double(rate), rate, 0.5);
            OpusWriteStream w(AudioWriteStream::Target(parts.back(), 1, rate));
            w.putInterleavedFrames(rate, tone.data());
            w.finish();
            // Leaves without unwinding or exit handlers, so the child neither goes on with the
            // test run nor removes the shared folder. The writer's destructor doesn't run either,
            // so finish() must already have completed the file.
            _exit(0);
        }
        int status = 0;
        // Waits before the next round, so the part is complete when it is read and the two writers
        // never run at the same time.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Reads the serial number from the first Ogg page header, where it is stored at bytes 14 to
    // 17, lowest byte first. Serial 1001 would be the bytes 233, 3, 0, 0, as 233 + 3 x 256 = 1001.
    // A file too short for this gives 0.
    const auto serialOf = [](const std::string &path) {
        const auto b = readBytes(path);
        return b.size() > 18 ? uint32_t(b[14]) | uint32_t(b[15]) << 8 | uint32_t(b[16]) << 16
                        | uint32_t(b[17]) << 24
                             : 0u;
    };
    EXPECT_NE(serialOf(parts[0]), serialOf(parts[1]));

    const std::string chained = s_dir->file("chained-written.opus");
    concatenate(parts, chained);
    auto s = openStream(chained);
    ASSERT_EQ(s->getChannelCount(), 1u);
    const auto x = readAll(*s);
    EXPECT_NEAR(double(x.size()), 2.0 * rate, 960.0);
    EXPECT_NEAR(centsOff(x, 4800, 38400, 48000, 440), 0, 2);
    EXPECT_NEAR(centsOff(x, 52800, 38400, 48000, 660), 0, 2);
    // no stretch of silence at the join
    for (size_t i = 4800; i + 480 <= x.size() - 4800; i += 480) {
        ASSERT_GT(vnatest::rmsDb(x.data() + i, 480), -20.0) << "hole at frame " << i;
    }
}

TEST_F(OpusStreams, WriterWithoutFramesLeavesAValidEmptyFile)
{
    const std::string path = s_dir->file("empty-written.opus");
    {
        // Neither frames nor finish() are given; leaving the scope destroys the writer, and that
        // alone must leave a file that opusinfo accepts and the reader opens.
        OpusWriteStream w(AudioWriteStream::Target(path, 1, 48000));
    }
    EXPECT_TRUE(run("opusinfo " + path));
    auto s = openStream(path);
    EXPECT_EQ(readAll(*s).size(), 0u);
}

TEST_F(OpusStreams, WriterFailuresAreReported)
{
    const std::string bad = s_dir->file("no/such/dir/x.opus");
    testing::internal::CaptureStderr();
    EXPECT_THROW(OpusWriteStream(AudioWriteStream::Target(bad, 2, 48000)), FailedToWriteFile);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // error code itself open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                      "OpusWriteStream: Unable to open file for writing (error code ", 0),
              0u);

    // every write to /dev/full fails: the failure must surface, not be reported as success
    const auto tone = vnatest::sine(440, 48000, 48000);
    testing::internal::CaptureStderr();
    // The error may surface in the constructor, while frames are put or in finish(), and as either
    // of two exception types. The flag accepts all of these but fails if the whole sequence
    // returns normally.
    bool reported = false;
    try {
        OpusWriteStream w(AudioWriteStream::Target("/dev/full", 1, 48000));
        w.putInterleavedFrames(tone.size(), tone.data());
        w.finish();
    } catch (const FileOperationFailed &e) {
        reported = true;
        EXPECT_EQ(e.getOperation(), "encode");
    } catch (const FailedToWriteFile &) {
        reported = true;
    }
    // Ends the capture on both paths; gtest allows only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reported);
}

// What libopusenc cannot encode is refused with the reason, before the encoder is made: below
// about 90 Hz it failed an assertion when draining (ending the program), and above 8 channels it
// gave only an error code. The edges themselves are written and read back.
TEST_F(OpusStreams, ChannelCountsAndRatesTheEncoderCannotTakeAreRefusedWithTheReason)
{
    struct Case
    {
        size_t channels, rate;
        const char *reason; // null: written
    };
    const Case cases[] = {
            {1, 10, "an Ogg Opus file is written from 100 to 768000 Hz, not 10 Hz"},
            {2, 99, "an Ogg Opus file is written from 100 to 768000 Hz, not 99 Hz"},
            {1, 768001, "an Ogg Opus file is written from 100 to 768000 Hz, not 768001 Hz"},
            {9, 48000, "an Ogg Opus file holds 1 to 8 channels, not 9"},
            {128, 48000, "an Ogg Opus file holds 1 to 8 channels, not 128"},
            {0, 48000, "an Ogg Opus file holds 1 to 8 channels, not 0"},
            {1, 100, nullptr},
            {8, 48000, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.channels << " channels at " << k.rate << " Hz");
        const std::string path = s_dir->file("edge.opus");
        // Removes what an earlier case left behind, otherwise the check that a refused file is not
        // created could find the wrong file.
        std::remove(path.c_str());
        // With 0 channels this buffer is empty, which is harmless as long as the constructor
        // refuses the case before frames are put.
        const std::vector<float> frames(k.channels * 1000, 0.25f);
        testing::internal::CaptureStderr();
        try {
            OpusWriteStream w(AudioWriteStream::Target(path, k.channels, k.rate));
            w.putInterleavedFrames(1000, frames.data());
            w.finish();
            testing::internal::GetCapturedStderr();
            // Reached only if nothing was thrown, so a case that expects a refusal fails here.
            EXPECT_EQ(k.reason, nullptr);
            auto s = openStream(path);
            EXPECT_EQ(s->getChannelCount(), k.channels);
            EXPECT_GT(readAll(*s).size(), 0u);
        } catch (const FailedToWriteFile &e) {
            const std::string printed = testing::internal::GetCapturedStderr();
            ASSERT_NE(k.reason, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "Failed to write file \"" + path + "\": " + std::string(k.reason));
            EXPECT_EQ(printed, "OpusWriteStream: " + std::string(k.reason) + "\n");
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "a refused file is not created";
        }
    }
}
