/*
 * Tests the Ogg Vorbis reader against files made by sox and oggenc. Set-up encodes five one-second
 * tones once, then joins pairs of them into chained files whose links agree or differ in channel
 * count or sample rate. The tests open files through the factory, drain them with readAll, and
 * check frame counts and pitch per link. Other tests feed it files of the wrong kind, missing
 * files and damaged ones, where the exception type or the amount of audio delivered is what
 * counts.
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
// The folder and its encoded tones are shared by the whole suite, so tests should treat those
// files as read-only and write under other names.
class VorbisReader : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        const auto &d = *s_dir;
        struct Fixture
        {
            const char *name;
            int channels, rate;
            const char *tone;
        } fixtures[] = {{"stereo440", 2, 44100, "440"},
                        {"stereo660", 2, 44100, "660"},
                        {"mono660", 1, 44100, "660"},
                        {"mono440", 1, 44100, "440"},
                        {"mono660at22k", 1, 22050, "660"}};
        int serial = 100;
        // Each file gets the next serial number, from 101 to 105, because links of one chained
        // stream must not share a serial. The WAV is written first, as oggenc reads it.
        for (const auto &f : fixtures) {
            const std::string wav = d.file(std::string(f.name) + ".wav");
            ASSERT_TRUE(run("sox -D -n -b 16 -t wavpcm -r " + std::to_string(f.rate) + " -c "
                            + std::to_string(f.channels) + " " + wav + " synth 1 sine " + f.tone
                            + " gain -6"));
            ASSERT_TRUE(run("oggenc -Q -q 4 -s " + std::to_string(++serial)
                            + " -t Title -a Artist -o " + d.file(std::string(f.name) + ".ogg") + " "
                            + wav));
        }
        concatenate({d.file("stereo440.ogg"), d.file("stereo660.ogg")}, d.file("same.ogg"));
        concatenate({d.file("mono440.ogg"), d.file("stereo660.ogg")}, d.file("monoStereo.ogg"));
        concatenate({d.file("stereo440.ogg"), d.file("mono660.ogg")}, d.file("stereoMono.ogg"));
        // The only pair whose links differ in sample rate, 44100 and then 22050 Hz; the others
        // stay at one rate.
        concatenate({d.file("stereo440.ogg"), d.file("mono660at22k.ogg")}, d.file("rates.ogg"));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static TempDir *s_dir;
};
TempDir *VorbisReader::s_dir = nullptr;

} // namespace

TEST_F(VorbisReader, DecodesExactLengthPitchAndComments)
{
    for (const char *name : {"stereo440.ogg", "stereo440.oga"}) {
        SCOPED_TRACE(name);
        // The same bytes under the other extension: both names must lead to this reader and give
        // identical results.
        run("cp " + s_dir->file("stereo440.ogg") + " " + s_dir->file("stereo440.oga"));
        auto s = openStream(s_dir->file(name));
        EXPECT_EQ(s->getChannelCount(), 2u);
        EXPECT_EQ(s->getSampleRate(), 44100u);
        // This reader gives no length in advance, so callers have to read until 0 frames come
        // back, unlike with Opus, where the estimate is exact for such a file.
        EXPECT_EQ(s->getFrameCountEstimate(), 0u);
        EXPECT_EQ(s->getTrackName(), "Title");
        EXPECT_EQ(s->getArtistName(), "Artist");
        const auto frames = readAll(*s, 300);
        ASSERT_EQ(frames.size(), 2u * 44100u);
        EXPECT_NEAR(centsOff(channel(frames, 2, 1), 4410, 35280, 44100, 440), 0, 2);
        float f[2];
        // The stream is already drained here, and a request for 0 frames must still return 0.
        EXPECT_EQ(s->getFrames(0, f), 0u);
    }
}

// Each link of a chained file arrives whole at its own pitch, converted to the first link's
// channel count; a link at another sample rate ends the stream where it begins.
TEST_F(VorbisReader, ChainedLinksArriveWholeOrEndCleanly)
{
    struct Case
    {
        const char *file;
        size_t channels, frames;
        // False where the second link is not delivered, so that its pitch is not looked for.
        bool secondLink;
    } cases[] = {{"same.ogg", 2, 88200, true},
                 {"monoStereo.ogg", 1, 88200, true},
                 {"stereoMono.ogg", 2, 88200, true},
                 {"rates.ogg", 2, 44100, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto s = openStream(s_dir->file(c.file));
        ASSERT_EQ(s->getChannelCount(), c.channels);
        const auto frames = readAll(*s, 1000);
        ASSERT_EQ(frames.size(), c.frames * c.channels);
        for (size_t ch = 0; ch < c.channels; ++ch) {
            const auto x = channel(frames, c.channels, ch);
            EXPECT_NEAR(centsOff(x, 4410, 35280, 44100, 440), 0, 2);
            if (c.secondLink) {
                // The second link begins at frame 44100, so its window starts at 44100 + 4410 =
                // 48510 and, like the first one, leaves out 0.1 s at both ends.
                EXPECT_NEAR(centsOff(x, 48510, 35280, 44100, 660), 0, 2);
            }
        }
    }
}

TEST_F(VorbisReader, OpenFailuresNameTheProblem)
{
    const auto &d = *s_dir;
    // A well-formed Ogg file holding Opus instead of Vorbis: the container alone must not be
    // enough for this reader.
    ASSERT_TRUE(run("opusenc --quiet " + d.file("stereo440.wav") + " " + d.file("opus.ogg")));
    writeBytes(d.file("text.ogg"), std::vector<unsigned char>(5000, 't'));
    writeBytes(d.file("empty.oga"), {});
    for (const char *name : {"opus.ogg", "text.ogg", "empty.oga"}) {
        SCOPED_TRACE(name);
        // openFailure returns only the reason after the general prefix. The reason repeats the
        // path, so the full message names the file twice.
        EXPECT_EQ(openFailure(d.file(name)),
                  "File \"" + d.file(name) + "\" is not a valid Ogg Vorbis file.");
    }
    // what cannot be read at all is missing, as for the other readers
    ASSERT_TRUE(run("mkdir -p " + d.file("folder.ogg")));
    // A folder exists but can't be read as a file, so it is reported in the same way as a missing
    // name.
    for (const char *name : {"none.ogg", "folder.ogg"}) {
        SCOPED_TRACE(name);
        try {
            openStream(d.file(name));
            ADD_FAILURE() << "opened";
        } catch (const FileNotFound &e) {
            EXPECT_EQ(std::string(e.what()), "File \"" + d.file(name) + "\" not found");
        }
    }
}

TEST_F(VorbisReader, DamagedFilesEndEarlyWithoutThrowing)
{
    // noise, so that the audio spans many pages after the headers
    const auto &d = *s_dir;
    ASSERT_TRUE(run("sox -D -n -b 16 -t wavpcm -r 44100 -c 2 " + d.file("noise.wav")
                    + " synth 3 whitenoise gain -10"));
    ASSERT_TRUE(run("oggenc -Q -o " + d.file("noise.ogg") + " " + d.file("noise.wav")));
    const auto good = readBytes(d.file("noise.ogg"));
    auto cut = good;
    // Two thirds of the bytes hold roughly two of the three seconds, so the lower bound of one
    // second below leaves ample room.
    cut.resize(good.size() * 2 / 3);
    auto smashed = good;
    // Overwrites 700 bytes from the middle with a fixed pattern. The headers and the first half
    // stay intact, so opening must succeed and the audio before the damage must arrive.
    for (size_t i = good.size() / 2; i < good.size() / 2 + 700; ++i) {
        smashed[i] = (unsigned char)(i * 131);
    }
    for (const auto &bytes : {cut, smashed}) {
        writeBytes(d.file("damaged.ogg"), bytes);
        // Not wrapped in a try block: an exception while opening or reading would fail the test,
        // whereas the Opus reader is allowed to report InvalidFileFormat.
        auto s = openStream(d.file("damaged.ogg"));
        const auto frames = readAll(*s);
        // Frame counts times two channels: more than one second must survive, and no more than the
        // original three seconds may come out.
        EXPECT_GT(frames.size(), 2u * 44100u);
        EXPECT_LE(frames.size(), 2u * 3u * 44100u);
    }
}
