#include "Processor.h"
#include "PlayRules.h"
#include "ProcessorTestSupport.h"

#include "base/Exceptions.h"
#include "zvaudiostream/Exceptions.h"

#include "TemporaryHome.h"
#include "TestSignals.h"

#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <sys/stat.h>

using VNA::Processor;
using namespace vnaproc;

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Fixture : ::testing::Test
{
    // Settings of its own: the looping flag persists between processors.
    vnatest::TemporaryHome home;
    QTemporaryDir dir;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();

    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }

    // Opens a generated file and waits until it is decoded.
    void openDecoded(Processor &p, const std::string &file)
    {
        p.open(QString::fromStdString(file));
        ASSERT_TRUE(waitForRead(p));
        ASSERT_EQ(*p.getFileReadStatus(), Processor::ReadComplete);
    }

    void openHundredBlockTone(Processor &p, std::atomic<int> &ended)
    {
        const std::string file = path("hundred.wav");
        writeFloatWav(file, 1, 44100, vnatest::sine(440, 44100, 25600));
        openDecoded(p, file);
        QObject::connect(&p, &Processor::playEnded, [&ended] { ++ended; });
    }
};

bool allZero(const std::vector<std::vector<float>> &x)
{
    for (const auto &ch : x) {
        for (float v : ch) {
            if (v != 0.f) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// ---- state and options -------------------------------------------------------------------------

TEST_F(Fixture, NewProcessorStartsIdleAndKeepsTheLoopingFlagAcrossRuns)
{
    {
        QSettings s;
        s.remove("General/looping");
    }
    {
        Processor p(logger);
        EXPECT_EQ(p.getRangeStart(), 0.f);
        EXPECT_EQ(p.getRangeEnd(), 1.f);
        EXPECT_EQ(p.getPlayingAudioBlock(), 0);
        EXPECT_EQ(p.getPreviewPosition(), -1);
        EXPECT_FALSE(p.isPlaying());
        EXPECT_EQ(p.getTimeRatio(), 1.0);
        EXPECT_EQ(p.getPitchScale(), 1.0);
        EXPECT_TRUE(p.isFinerEngine());
        EXPECT_EQ(p.getCrispness(), 5);
        EXPECT_FALSE(p.isLooping());
        EXPECT_FALSE(p.getFileReadStatus().has_value());
        EXPECT_EQ(p.getPlayProportion(), 0.f);
        EXPECT_TRUE(p.isAtRangeStartOrEnd());
        p.toggleLoop();
    }
    Processor again(logger);
    EXPECT_TRUE(again.isLooping());
    again.toggleLoop();
}

TEST_F(Fixture, InitialOptionsFollowEngineCrispnessFormantAndFocus)
{
    struct Row
    {
        bool finer;
        int crispness;
        bool formant;
        bool focus;
        int expected;
    };
    const Row rows[] = {
            {true, 5, false, false, 0x24000011},  {true, 0, false, false, 0x24000011},
            {true, 6, true, true, 0x35000011},    {false, 0, false, false, 0x04202211},
            {false, 1, false, false, 0x04202811}, {false, 2, false, false, 0x04002211},
            {false, 3, false, false, 0x04000211}, {false, 4, false, false, 0x04000111},
            {false, 5, false, false, 0x04000011}, {false, 6, true, true, 0x15102011},
            {false, 7, false, false, 0x04000011}, {false, -1, false, false, 0x04000011},
    };
    Processor p(logger);
    for (const Row &r : rows) {
        p.setFinerEngine(r.finer);
        p.setCrispness(r.crispness);
        p.setFormantPreserving(r.formant);
        p.setCenterFocus(r.focus);
        EXPECT_EQ(p.getInitialOptions(true), r.expected)
                << "finer " << r.finer << " crispness " << r.crispness;
    }
}

TEST(PlayRules, RangeLoopAndPreviewChooseTheBlockToFeed)
{
    struct Row
    {
        const char *what;
        float start, end;
        bool loop;
        int position;
        int expectBlock, expectPosition;
        bool expectLast;
    };
    const Row rows[] = {
            {"before the range feeds its start", 0.2f, 0.5f, false, 0, 20, 21, false},
            {"inside the range", 0.2f, 0.5f, false, 30, 30, 31, false},
            {"range end without loop stops", 0.2f, 0.5f, false, 50, -1, 20, false},
            {"range end with loop wraps", 0.2f, 0.5f, true, 50, 20, 21, false},
            {"end before start plays the whole file", 0.6f, 0.4f, false, 0, 0, 1, false},
            {"start equal to end plays the whole file", 0.3f, 0.3f, false, 70, 70, 71, false},
            {"last block without loop", 0.f, 1.f, false, 99, 99, 0, true},
            {"last block in a range ending at 1", 0.25f, 1.f, false, 99, 99, 25, true},
            {"last block with loop", 0.25f, 1.f, true, 99, 99, 25, true},
            {"beyond the file without loop", 0.f, 1.f, false, 100, -1, 0, false},
    };
    for (const Row &r : rows) {
        int position = r.position;
        const VNA::PlayStep step = VNA::choosePlayBlock(position, r.start, r.end, r.loop, 100);
        EXPECT_EQ(step.block, r.expectBlock) << r.what;
        EXPECT_EQ(position, r.expectPosition) << r.what;
        EXPECT_EQ(step.lastOfFile, r.expectLast) << r.what;
    }

    struct PreviewRow
    {
        int position, expectBlock, expectPosition;
        bool expectLast;
    };
    for (const PreviewRow &r : {PreviewRow{50, 50, 51, false}, PreviewRow{98, 98, 99, false},
                                PreviewRow{99, 99, -1, true}, PreviewRow{100, 99, -1, true}}) {
        int position = r.position;
        const VNA::PlayStep step = VNA::choosePreviewBlock(position, 100);
        EXPECT_EQ(step.block, r.expectBlock) << "preview at " << r.position;
        EXPECT_EQ(position, r.expectPosition) << "preview at " << r.position;
        EXPECT_EQ(step.lastOfFile, r.expectLast) << "preview at " << r.position;
    }
}

// ---- loading -----------------------------------------------------------------------------------

TEST_F(Fixture, DecodesIntoPaddedBlocksWithTheLastBlockCount)
{
    struct Row
    {
        int channels, frames, blocks, last;
    };
    for (const Row &r :
         {Row{2, 1000, 4, 232}, Row{1, 512, 2, 256}, Row{2, 0, 0, 0}, Row{3, 257, 2, 1}}) {
        const std::string file = path("load.wav");
        writeFloatWav(file, r.channels, 44100, rampFrames(r.channels, r.frames));
        Processor p(logger);
        openDecoded(p, file);
        EXPECT_EQ(p.getBlockCount(), r.blocks) << r.frames;
        EXPECT_EQ(p.getBlockRec().lastBlockFrames, r.last) << r.frames;
        EXPECT_EQ(Processor::getTotalAudioFrames(p.getBlockRec()), r.frames);
        EXPECT_EQ(p.getSampleRate(), 44100);
        EXPECT_EQ(p.getChannelCount(), r.channels);
        EXPECT_EQ(p.getFileName(), QString::fromStdString(file));
        if (r.blocks > 0) {
            const float *last = p.getBlockRec().blocks.back();
            const int base = (r.blocks - 1) * 256;
            for (int i = 0; i < 256; ++i) {
                for (int c = 0; c < r.channels; ++c) {
                    const float want = i < r.last ? float(c) + float(base + i) / 100000.f : 0.f;
                    ASSERT_EQ(last[i * r.channels + c], want) << "frame " << i << " ch " << c;
                }
            }
        }
    }
}

TEST_F(Fixture, OpensFileUrlsAndPercentEncodedNames)
{
    const std::string file = path("a b.wav");
    writeFloatWav(file, 1, 22050, rampFrames(1, 600));
    for (const QString &text :
         {QUrl::fromLocalFile(QString::fromStdString(file)).toString(),
          QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(file)).toEncoded())}) {
        Processor p(logger);
        openDecoded(p, text.toStdString());
        EXPECT_EQ(p.getFileName(), QString::fromStdString(file)) << text.toStdString();
        EXPECT_EQ(p.getBlockCount(), 3);
    }
}

TEST_F(Fixture, FailedOpenReportsTheReasonStopsPlaybackAndKeepsThePreviousAudio)
{
    const std::string good = path("good.wav");
    writeFloatWav(good, 2, 44100, rampFrames(2, 2560));
    const std::string fifo = path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = path("notes.txt");
    writeFloatWav(text, 1, 44100, rampFrames(1, 10));
    const std::string noAudio = path("empty.wav");
    {
        FILE *f = std::fopen(noAudio.c_str(), "wb");
        std::fputs("RIFF", f);
        std::fclose(f);
    }

    Processor p(logger);
    openDecoded(p, good);
    ASSERT_EQ(p.getBlockCount(), 10);

    auto expectFailure = [&](const std::string &name, auto exceptionType) {
        using E = decltype(exceptionType);
        p.setPlaying(true);
        EXPECT_THROW(p.open(QString::fromStdString(name)), E) << name;
        EXPECT_FALSE(p.isPlaying()) << name;
        EXPECT_FALSE(p.getFileReadStatus().has_value()) << name;
        EXPECT_EQ(p.getBlockCount(), 10) << name;
    };
    expectFailure(path("missing.wav"), zelvane::FileNotFound(""));
    expectFailure(text, zelvane::UnknownFileType(""));
    expectFailure(noAudio, zelvane::InvalidFileFormat("", ""));
    // A FIFO would block the reader for good.
    expectFailure(fifo, Halvorn::InvalidFileFormat("", ""));
}

TEST_F(Fixture, OpeningAnotherFileCancelsTheFirstDecode)
{
    // Ten minutes of stereo decode for long enough to be interrupted.
    const std::string big = path("big.wav");
    writeFloatWav(big, 2, 44100, std::vector<float>(size_t(44100) * 600 * 2, 0.1f));
    const std::string small = path("small.wav");
    writeFloatWav(small, 1, 48000, rampFrames(1, 1000));

    Processor p(logger);
    p.open(QString::fromStdString(big));
    p.open(QString::fromStdString(small));
    ASSERT_TRUE(waitForRead(p));
    EXPECT_EQ(*p.getFileReadStatus(), Processor::ReadComplete);
    EXPECT_EQ(p.getBlockCount(), 4);
    EXPECT_EQ(p.getChannelCount(), 1);
    EXPECT_EQ(p.getSampleRate(), 48000);
    EXPECT_EQ(Processor::getTotalAudioFrames(p.getBlockRec()), 1000);
}

// ---- positions ---------------------------------------------------------------------------------

TEST_F(Fixture, PositionsFollowProportionsOfTheDecodedBlocks)
{
    const std::string file = path("hundred.wav");
    writeFloatWav(file, 1, 44100, rampFrames(1, 25600));
    Processor p(logger);
    openDecoded(p, file);
    ASSERT_EQ(p.getBlockCount(), 100);

    p.preview(0.3f);
    EXPECT_EQ(p.getPreviewPosition(), 30);
    p.jumpToProportion(1.5f);
    EXPECT_EQ(p.getPlayingAudioBlock(), 100);
    EXPECT_EQ(p.getPreviewPosition(), -1);
    EXPECT_EQ(p.getPlayProportion(), 1.f);
    EXPECT_TRUE(p.isAtRangeStartOrEnd());
    p.jumpToProportion(-1.f);
    EXPECT_EQ(p.getPlayingAudioBlock(), 0);

    p.setRangeStart(0.25f);
    p.setRangeEnd(0.75f);
    p.jumpToProportion(0.5f);
    EXPECT_FALSE(p.isAtRangeStartOrEnd());
    p.rewind();
    EXPECT_EQ(p.getPlayingAudioBlock(), 25);
    EXPECT_TRUE(p.isAtRangeStartOrEnd());
    p.jumpToProportion(0.75f);
    EXPECT_TRUE(p.isAtRangeStartOrEnd());
    p.jumpToProportion(0.74f);
    EXPECT_FALSE(p.isAtRangeStartOrEnd()) << "a whole block from the end";
}

// ---- level ring --------------------------------------------------------------------------------

TEST_F(Fixture, LevelMeterGivesThePeakSinceTheLastReadAndForgetsOnPlay)
{
    Processor p(logger);
    for (int i = 1; i <= 10; ++i) {
        p.setOutputLevels(0.1f * float(i), 0.05f);
    }
    EXPECT_FLOAT_EQ(p.getOutputLevel(), 1.0f);
    EXPECT_FLOAT_EQ(p.getOutputLevel(), 1.0f) << "nothing new repeats the last level";
    p.setPlaying(true);
    p.setOutputLevels(0.2f, 0.3f);
    EXPECT_FLOAT_EQ(p.getOutputLevel(), 0.3f);

    // A full ring drops what does not fit.
    for (int i = 0; i < 300; ++i) {
        p.setOutputLevels(i < 255 ? 0.5f : 0.9f, 0.f);
    }
    EXPECT_FLOAT_EQ(p.getOutputLevel(), 0.5f);
    p.setPlaying(false);
}

// ---- the pull ----------------------------------------------------------------------------------

TEST_F(Fixture, PullIsSilentWithNothingToPlay)
{
    Processor p(logger);
    EXPECT_TRUE(allZero(pull(p, 2, 512))) << "no file";
    const std::string file = path("tone.wav");
    writeFloatWav(file, 1, 44100, vnatest::sine(440, 44100, 44100));
    openDecoded(p, file);
    EXPECT_TRUE(allZero(pull(p, 2, 512))) << "neither playing nor previewing";
    EXPECT_EQ(p.getPlayingAudioBlock(), 0);
}

TEST_F(Fixture, RangeEndWithoutLoopStopsOnceAndReturnsToTheRangeStart)
{
    Processor p(logger);
    std::atomic<int> ended{0};
    openHundredBlockTone(p, ended);
    p.setRangeStart(0.2f);
    p.setRangeEnd(0.5f);
    p.jumpToProportion(0.5f);
    p.setPlaying(true);
    for (int i = 0; i < 200 && p.isPlaying(); ++i) {
        pull(p, 1, 1024);
    }
    EXPECT_FALSE(p.isPlaying());
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(p.getPlayingAudioBlock(), 20);
    EXPECT_TRUE(allZero(pull(p, 1, 1024)));
    EXPECT_EQ(ended.load(), 1);
}

TEST_F(Fixture, PreviewAtTheVeryEndEndsOnce)
{
    Processor p(logger);
    std::atomic<int> ended{0};
    openHundredBlockTone(p, ended);
    p.preview(1.0f);
    for (int i = 0; i < 20; ++i) {
        pull(p, 2, 1024);
    }
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(p.getPreviewPosition(), -1);
    EXPECT_FALSE(p.isPlaying());
}

TEST_F(Fixture, CrispnessChangesRebuildOnlyForANewWindowClass)
{
    const std::string file = path("tone.wav");
    writeFloatWav(file, 1, 44100, vnatest::sine(440, 44100, 44100));
    Varnule::VarnuleStretcher::setDefaultDebugLevel(1); // construction lines
    Processor p(logger);
    p.setFinerEngine(false);
    p.setCrispness(3);
    openDecoded(p, file);
    p.setPlaying(true);
    // Stretchers are built on a thread of their own: each step pulls for a while.
    auto pulls = [&] {
        for (int i = 0; i < 20; ++i) {
            pull(p, 1, 512);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    pulls();
    const int built = logger->count("V2Stretcher::V2Stretcher");
    p.setCrispness(4);
    pulls();
    EXPECT_EQ(logger->count("V2Stretcher::V2Stretcher"), built) << "3 to 4 is a live change";
    p.setCrispness(6);
    pulls();
    EXPECT_GT(logger->count("V2Stretcher::V2Stretcher"), built) << "4 to 6 changes the window";
    p.setPlaying(false);
    Varnule::VarnuleStretcher::setDefaultDebugLevel(0);
}

TEST_F(Fixture, ChannelsMapToTheDevice)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    struct Row
    {
        int fileChannels, deviceChannels;
    };
    for (const Row &r : {Row{1, 2}, Row{2, 1}}) {
        const std::string file = path("map.wav");
        std::vector<std::vector<float>> chans;
        for (int c = 0; c < r.fileChannels; ++c) {
            chans.push_back(vnatest::sine(440.0 * (c + 1), 44100, 44100 * 2, 0.4));
        }
        writeFloatWav(file, r.fileChannels, 44100, vnatest::interleave(chans));
        Processor p(logger);
        openDecoded(p, file);
        p.setPlaying(true);
        std::vector<std::vector<float>> out(size_t(r.deviceChannels));
        for (int i = 0; i < 40; ++i) {
            auto got = pull(p, r.deviceChannels, 1024);
            for (int c = 0; c < r.deviceChannels; ++c) {
                out[size_t(c)].insert(out[size_t(c)].end(), got[size_t(c)].begin(),
                                      got[size_t(c)].end());
            }
        }
        p.setPlaying(false);
        const size_t from = 20000, n = 16384;
        ASSERT_GT(vnatest::rmsDb(out[0].data() + from, n), -20.0);
        if (r.deviceChannels == 2) {
            EXPECT_EQ(out[0], out[1]) << "mono file on two channels";
        } else {
            // the mean of 440 and 880 Hz: both partials, each at half the level
            const double f1 = vnatest::estimateFrequency(out[0].data() + from, n, 44100, 440, 30);
            const double f2 = vnatest::estimateFrequency(out[0].data() + from, n, 44100, 880, 30);
            EXPECT_NEAR(vnatest::cents(f1, 440), 0, 5);
            EXPECT_NEAR(vnatest::cents(f2, 880), 0, 5);
        }
    }
}

TEST_F(Fixture, OutputGainScalesWhatThePullDelivers)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    const std::string file = path("tone.wav");
    writeFloatWav(file, 1, 44100, vnatest::sine(440, 44100, 44100 * 2, 0.4));
    // Two processors fed alike: the same pulls give the same engine output, one of them scaled.
    Processor plain(logger), quiet(logger);
    EXPECT_EQ(plain.getOutputGain(), 1.f);
    quiet.setOutputGain(0.25f);
    EXPECT_EQ(quiet.getOutputGain(), 0.25f);
    openDecoded(plain, file);
    openDecoded(quiet, file);
    plain.setPlaying(true);
    quiet.setPlaying(true);
    std::vector<float> a, b;
    for (int i = 0; i < 40; ++i) {
        const auto x = pull(plain, 1, 1024);
        const auto y = pull(quiet, 1, 1024);
        a.insert(a.end(), x[0].begin(), x[0].end());
        b.insert(b.end(), y[0].begin(), y[0].end());
    }
    const size_t from = 20000, n = 16384;
    ASSERT_GT(vnatest::rmsDb(a.data() + from, n), -20.0);
    EXPECT_NEAR(vnatest::rmsDb(b.data() + from, n) - vnatest::rmsDb(a.data() + from, n),
                20.0 * std::log10(0.25), 0.01);
    // Not finite: back to unity; negative: silence.
    quiet.setOutputGain(std::nanf(""));
    EXPECT_EQ(quiet.getOutputGain(), 1.f);
    quiet.setOutputGain(-2.f);
    EXPECT_EQ(quiet.getOutputGain(), 0.f);
    // A new level is reached over about 10 ms, never in one step: the tone's own steps bound
    // those of the pull that takes it there.
    const auto falling = pull(quiet, 1, 1024);
    EXPECT_LE(vnatest::maxJump(falling[0].data(), 1024), 1.05 * 2.0 * M_PI * 440.0 / 44100.0 * 0.4);
    EXPECT_FALSE(allZero(falling));
    EXPECT_TRUE(std::all_of(falling[0].begin() + 441, falling[0].end(),
                            [](float v) { return v == 0.f; }));
    EXPECT_TRUE(allZero(pull(quiet, 1, 1024)));
    plain.setPlaying(false);
    quiet.setPlaying(false);
}

TEST_F(Fixture, PullsDeliverExactlyWhatTheStretcherMakesOfTheBlocksInOrder)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    // However the pulls fall, and whatever a pull feeds ahead of its own need, the stretcher sees
    // the file's blocks in order and the device gets its output unchanged: the same samples as a
    // stretcher fed the blocks one by one and emptied after each, less the start delay that comes
    // before the first input frame.
    using S = Varnule::VarnuleStretcher;
    const int frames = 44100 * 3;
    std::vector<float> input = vnatest::sine(330, 44100, size_t(frames), 0.3);
    const auto noise = vnatest::noise(size_t(frames), 3, 0.05f);
    for (int i = 0; i < frames; ++i) {
        input[size_t(i)] += noise[size_t(i)] * float((i / 11025) % 2);
    }
    const std::string file = path("blocks.wav");
    writeFloatWav(file, 1, 44100, input);
    struct Row
    {
        bool finer;
        double ratio, pitch;
        int deviceFrames;
    };
    const Row rows[] = {{true, 1.5, 1.0, 1024},  {true, 2.0, 2.0, 300},  {true, 0.8, 1.0, 4096},
                        {false, 1.5, 1.0, 1024}, {false, 2.0, 2.0, 300}, {false, 0.8, 1.0, 4096}};
    for (const Row &r : rows) {
        const std::string what = std::string(r.finer ? "finer" : "faster") + " at ratio "
                + std::to_string(r.ratio) + ", pitch " + std::to_string(r.pitch) + ", pulls of "
                + std::to_string(r.deviceFrames);
        Processor p(logger);
        p.setFinerEngine(r.finer);
        p.setTimeRatio(r.ratio);
        p.setPitchScale(r.pitch);
        openDecoded(p, file);
        p.setPlaying(true);
        std::vector<float> played;
        // Most of the file's output, well before its end.
        while (double(played.size()) < 0.7 * r.ratio * frames) {
            const auto got = pull(p, 1, r.deviceFrames);
            played.insert(played.end(), got[0].begin(), got[0].end());
        }
        p.setPlaying(false);

        S reference(44100, 1, logger, p.getInitialOptions(true), r.ratio, r.pitch);
        reference.setMaxProcessSize(256);
        reference.reset();
        std::vector<float> expected, out(1 << 16);
        float *op = out.data();
        size_t skip = 0;
        for (int at = 0; at + 256 <= frames && expected.size() < played.size(); at += 256) {
            if (!r.finer) {
                reference.setPitchOption(S::OptionPitchSteady);
            }
            const float *ip = input.data() + at;
            reference.process(&ip, 256, false);
            if (at == 0) {
                skip = reference.getStartDelay();
            }
            const size_t got = reference.retrieve(&op, size_t(std::max(0, reference.available())));
            const size_t dropped = std::min(skip, got);
            skip -= dropped;
            expected.insert(expected.end(), out.begin() + long(dropped), out.begin() + long(got));
        }
        ASSERT_GE(expected.size(), played.size()) << what;
        expected.resize(played.size());
        const size_t same
                = size_t(std::mismatch(played.begin(), played.end(), expected.begin()).first
                         - played.begin());
        EXPECT_EQ(same, played.size()) << what << ": the first frame that differs";
    }
}

TEST_F(Fixture, PlayFromTheStartKeepsTheFirstNote)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    // A 40 ms beep at the very start of the file and again at 1 s: played from the start, both
    // come out alike, and the first from the first frame the device gets.
    const int frames = 44100 * 13 / 10, beep = 1764;
    std::vector<float> input(size_t(frames), 0.f);
    const auto tone = vnatest::sine(1000, 44100, size_t(beep), 0.5);
    std::copy(tone.begin(), tone.end(), input.begin());
    std::copy(tone.begin(), tone.end(), input.begin() + 44100);
    const std::string file = path("beeps.wav");
    writeFloatWav(file, 1, 44100, input);
    auto energy = [](const std::vector<float> &x, double from, double to) {
        double e = 0.0;
        for (size_t i = size_t(std::max(0.0, from)); i < std::min(x.size(), size_t(to)); ++i) {
            e += double(x[i]) * x[i];
        }
        return e;
    };
    for (const double ratio : {0.5, 1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "finer engine, ratio " << ratio);
        Processor p(logger);
        p.setTimeRatio(ratio);
        openDecoded(p, file);
        p.setPlaying(true);
        std::vector<float> out;
        while (double(out.size()) < 1.2 * 44100 * ratio) {
            const auto got = pull(p, 1, 1024);
            out.insert(out.end(), got[0].begin(), got[0].end());
        }
        p.setPlaying(false);
        const double length = beep * ratio, tail = 44100 * 0.04, second = 44100 * ratio;
        const double first = energy(out, 0, length + tail);
        const double later = energy(out, second - 44100 * 0.03, second + length + tail);
        EXPECT_NEAR(10.0 * std::log10(first / later), 0.0, 1.0);
        // Already loud within its first 2 ms.
        EXPECT_GT(energy(out, 0, 88), 0.1 * first * 88 / length);
    }
}

TEST_F(Fixture, PlayFromTheStartStartsAsTheFileDoes)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    // A file that starts with a sine from phase 0, played from its start: the fade-in is left out
    // there, so the first frames the device gets must be the file's own, from 0 and rising as the
    // file rises, with no larger step than the tone's own (the first against the silence before
    // it) at any speed or pitch. Where ratio x pitch is 1 (ratio 1, and ratio 2 an octave down)
    // the engine does not stretch, and a start shifted within its cycle never shows there (those
    // two rows measure the same with the lead-in stretched as with it not): they bound the
    // engine's own error at the onset, its bands meeting 0.036 below the file's first frame
    // (1.15 and 2.3 of the tone's step), just above what it is. The other four fail for a
    // shifted start at 6 to 15 of the step.
    struct StartCase
    {
        double ratio, pitch, bound;
    };
    const StartCase cases[] = {{0.5, 1.0, 1.1}, {1.0, 1.0, 1.2}, {2.0, 1.0, 1.2},
                               {1.0, 2.0, 1.2}, {1.0, 0.5, 1.1}, {2.0, 0.5, 2.4}};
    const double amplitude = 0.5, frequency = 440.0;
    const std::string file = path("tone.wav");
    writeFloatWav(file, 1, 44100, vnatest::sine(frequency, 44100, 44100, amplitude));
    for (const StartCase &k : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << k.ratio << ", pitch " << k.pitch);
        Processor p(logger);
        p.setTimeRatio(k.ratio);
        p.setPitchScale(k.pitch);
        openDecoded(p, file);
        p.setPlaying(true);
        std::vector<float> out;
        while (out.size() < 44100 / 10) {
            const auto got = pull(p, 1, 1024);
            out.insert(out.end(), got[0].begin(), got[0].end());
        }
        p.setPlaying(false);
        double worst = std::fabs(out[0]);
        for (size_t i = 1; i < 44100 / 10; ++i) {
            worst = std::max(worst, double(std::fabs(out[i] - out[i - 1])));
        }
        const double own = amplitude * 2.0 * M_PI * frequency * k.pitch / 44100.0;
        EXPECT_LT(worst / own, k.bound) << "first frame " << out[0];
    }
}

TEST_F(Fixture, EndOfFilePlaysTheWholeTailAtAnyRatio)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    const int frames = 44100;
    const std::string file = path("tone.wav");
    writeFloatWav(file, 1, 44100, vnatest::sine(1000, 44100, size_t(frames), 0.5));
    for (double ratio : {0.5, 1.0, 2.0}) {
        Processor p(logger);
        openDecoded(p, file);
        std::atomic<int> ended{0};
        QObject::connect(&p, &Processor::playEnded, [&] { ++ended; });
        p.setTimeRatio(ratio);
        p.setPlaying(true);
        std::vector<float> out;
        for (int i = 0; i < 400 && p.isPlaying(); ++i) {
            auto got = pull(p, 1, 1024);
            out.insert(out.end(), got[0].begin(), got[0].end());
        }
        EXPECT_FALSE(p.isPlaying());
        EXPECT_EQ(ended.load(), 1);
        size_t first = 0, last = out.size();
        while (first < last && std::fabs(out[first]) < 0.05f) {
            ++first;
        }
        while (last > first && std::fabs(out[last - 1]) < 0.05f) {
            --last;
        }
        // The engine's windows ramp the sound in and out over a few ms at each end.
        const double span = double(last - first) / 44100.0;
        const double expected = ratio * frames / 44100.0;
        EXPECT_GT(span, expected * 0.95 - 0.03) << "ratio " << ratio;
        // The sound dies away before playback stops: a cut would end at full level.
        size_t end = out.size();
        while (end > 0 && std::fabs(out[end - 1]) < 1e-4f) {
            --end;
        }
        ASSERT_GT(end, 64u);
        EXPECT_LT(vnatest::maxJump(out.data() + end - 64, 64), 0.05) << "ratio " << ratio;
        float tailPeak = 0.f;
        for (size_t i = end - 64; i < end; ++i) {
            tailPeak = std::max(tailPeak, std::fabs(out[i]));
        }
        EXPECT_LT(tailPeak, 0.05f) << "ratio " << ratio << ": cut off at full level";
        EXPECT_LT(span, expected + 0.07) << "ratio " << ratio;
    }
}

TEST_F(Fixture, PlaybackStartsWhileTheFileIsStillDecoding)
{
    // Ten minutes of stereo: decoding takes a good part of a second.
    const std::string file = path("long.wav");
    writeFloatWav(file, 2, 44100,
                  vnatest::interleave({vnatest::sine(440, 44100, 44100 * 600, 0.4),
                                       vnatest::sine(440, 44100, 44100 * 600, 0.4)}));
    Processor p(logger);
    p.setPlaying(true);
    p.open(QString::fromStdString(file));
    ASSERT_TRUE(waitUntil([&] { return p.getBlockCount() > 0; }));
    const int early = p.getBlockCount();
    const bool audible = engineProducesAudio();
    bool heard = false;
    int later = early;
    // Pulled as a device pulls, a block at a time while the decoder goes on, until the sound is
    // heard and the decoded length has grown. (Fifty pulls at once took a few milliseconds, in
    // which a decoder on a busy machine had now and then not run at all.)
    const bool pulled = waitUntil([&] {
        const auto out = pull(p, 2, 1024);
        heard = heard || !allZero(out);
        later = p.getBlockCount();
        const bool grown = later > early || *p.getFileReadStatus() != Processor::ReadInProgress;
        return (heard || !audible) && grown;
    });
    ASSERT_TRUE(pulled) << "heard " << heard << ", decoded blocks " << early << " then " << later;
    if (*p.getFileReadStatus() == Processor::ReadInProgress) {
        EXPECT_GT(later, early) << "the decoded length grows";
    }
    EXPECT_GT(p.getPlayingAudioBlock(), 0) << "playback feeds from the decoded blocks";
    EXPECT_TRUE(p.isPlaying()) << "catching up with decoding is not the end of the file";
    if (audible) {
        EXPECT_TRUE(heard);
    }
    ASSERT_TRUE(waitForRead(p, 60));
    EXPECT_EQ(Processor::getTotalAudioFrames(p.getBlockRec()), 44100 * 600);
    p.setPlaying(false);
}

TEST_F(Fixture, EveryWayThePositionMovesAndEveryRebuildFadesWhatThePullDelivers)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    // The pulls a device makes while a 0.5-amplitude tone plays from 0.25 of the file on and
    // the controls change: no step larger than the tone's own, from the first frame on; the
    // start fades in to full level within one fade (8 ms); a change that fades out and in opens
    // no gap longer than the two fades, a loop's wrap none at all; a pause is silent for as long
    // as it lasts, give or take the two fades; and the
    // position a control sets shows at once.
    const std::string file = path("tone.wav");
    writeFloatWav(file, 1, 44100, vnatest::sine(440, 44100, 44100 * 20, 0.5));
    const double ownStep = 2.0 * M_PI * 440.0 / 44100.0 * 0.5;
    const double fade = 0.008, onePull = 512.0 / 44100.0;
    using Pulls = std::function<void(int)>;
    struct Row
    {
        const char *action;
        std::function<void(Processor &, const Pulls &pulls)> act;
        double paused; // seconds of pulls made while paused (none: a change, not a pause)
        float shows;   // the play position right after the action, as a proportion; or -1
        // seconds below a tenth of the level, at most; negative: the pause and the two fades
        double longestGap = -1.0;
    };
    auto loop = [](Processor &p) {
        if (!p.isLooping()) {
            p.toggleLoop();
        }
    };
    // After the first pulls playback is at about 0.27.
    const Row rows[] = {
            {"a jump", [](Processor &p, const Pulls &) { p.jumpToProportion(0.5f); }, 0.0, 0.5f},
            {"a rewind", [](Processor &p, const Pulls &) { p.rewind(); }, 0.0, 0.25f},
            {"a loop's wrap",
             [&](Processor &p, const Pulls &) {
                 loop(p);
                 p.setRangeEnd(0.28f);
             },
             0.0, -1.f, 0.003},
            {"the range's start moved past the position",
             [](Processor &p, const Pulls &) { p.setRangeStart(0.4f); }, 0.0, 0.4f},
            {"the range's end moved before the position, looping",
             [&](Processor &p, const Pulls &) {
                 loop(p);
                 p.setRangeEnd(0.26f);
             },
             0.0, 0.25f},
            // (playback ends and starts again: the silence between is not a pause of a set length)
            {"the range's end moved before the position, not looping, then play",
             [](Processor &p, const Pulls &pulls) {
                 p.setRangeEnd(0.26f);
                 pulls(10);
                 EXPECT_FALSE(p.isPlaying()) << "playback ends at the range's end";
                 p.setRangeEnd(1.f);
             },
             0.0, 0.25f, 1.0},
            {"a preview moved while stopped, then play",
             [](Processor &p, const Pulls &pulls) {
                 p.setPlaying(false);
                 pulls(10);
                 for (const float q : {0.6f, 0.62f, 0.3f}) {
                     p.preview(q);
                     pulls(10);
                 }
                 p.endPreview();
             },
             0.0, -1.f, 1.0},
            {"the faster engine", [](Processor &p, const Pulls &) { p.setFinerEngine(false); }, 0.0,
             -1.f},
            {"centre focus", [](Processor &p, const Pulls &) { p.setCenterFocus(true); }, 0.0,
             -1.f},
            {"a pause, at once a seek, then play",
             [](Processor &p, const Pulls &) {
                 p.setPlaying(false);
                 p.jumpToProportion(0.5f);
             },
             20 * onePull, 0.5f}, // the ten pulls after it, and ten more before play comes back
            {"a pause and play again",
             [](Processor &p, const Pulls &pulls) {
                 p.setPlaying(false);
                 pulls(1);
                 p.setPlaying(true);
             },
             onePull, -1.f},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.action);
        Processor p(logger);
        openDecoded(p, file);
        std::atomic<int> ended{0};
        QObject::connect(&p, &Processor::playEnded, [&] { ++ended; });
        if (p.isLooping()) {
            p.toggleLoop(); // as an earlier row left it
        }
        p.setRangeStart(0.25f);
        p.jumpToProportion(0.1f);
        p.setPlaying(true);
        std::vector<float> out;
        auto pullSome = [&](int pulls) {
            for (int i = 0; i < pulls; ++i) {
                const auto got = pull(p, 1, 512);
                out.insert(out.end(), got[0].begin(), got[0].end());
            }
        };
        pullSome(40);
        const int before = p.getPlayingAudioBlock();
        r.act(p, pullSome);
        if (r.shows >= 0.f) {
            EXPECT_EQ(p.getPlayingAudioBlock(), int(r.shows * float(p.getBlockCount())))
                    << "shown at once";
        }
        pullSome(10);
        if (!p.isPlaying()) {
            pullSome(10);
            p.setPlaying(true);
        }
        pullSome(40);
        if (r.shows < 0.f) {
            EXPECT_NE(p.getPlayingAudioBlock(), before);
        }
        EXPECT_EQ(ended.load(), std::string(r.action).find("not looping") != std::string::npos);
        // The start itself fades in.
        size_t full = 0;
        while (full < out.size() && std::fabs(out[full]) < 0.45f) {
            ++full;
        }
        EXPECT_LE(double(full) / 44100.0, fade) << "the start reached full level late";
        const double step = vnatest::maxJump(out.data(), out.size());
        std::printf("%-70s step %.2fx\n", r.action, step / ownStep);
        EXPECT_LT(step, 1.1 * ownStep);
        size_t run = 0, longest = 0;
        for (size_t i = 0; i + 128 <= out.size(); i += 32) {
            float peak = 0.f;
            for (size_t j = i; j < i + 128; ++j) {
                peak = std::max(peak, std::fabs(out[j]));
            }
            run = peak < 0.05f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        // (seconds below a tenth of the level)
        const double gap = double(longest * 32) / 44100.0;
        EXPECT_LE(gap, r.longestGap >= 0 ? r.longestGap : r.paused + 2 * fade)
                << "a gap longer than the pause and the two fades";
        if (r.paused > 0) {
            EXPECT_GT(gap, 0.0) << "the pause was not heard";
            EXPECT_GE(gap, r.paused - 2 * fade) << "the pause was not silent while it lasted";
        }
        EXPECT_GT(vnatest::rmsDb(out.data() + out.size() - 4096, 4096), -10.0) << "heard again";
    }
}

namespace {

// Output frames of a looped range played from its start through pulls of 512 frames, with the
// range given in blocks of the decoded file ([first, end), end = count for the file's end).
std::vector<float> playLoopedRange(Processor &p, int first, int end, double ratio, double seconds)
{
    const int count = p.getBlockCount();
    p.setRangeStart(first == 0 ? 0.f : (float(first) + 0.5f) / float(count));
    p.setRangeEnd(end >= count ? 1.f : (float(end) + 0.5f) / float(count));
    if (!p.isLooping()) {
        p.toggleLoop();
    }
    p.setTimeRatio(ratio);
    p.rewind();
    p.setPlaying(true);
    std::vector<float> out;
    while (double(out.size()) < seconds * 44100.0) {
        const auto got = pull(p, 1, 512);
        out.insert(out.end(), got[0].begin(), got[0].end());
    }
    p.setPlaying(false);
    return out;
}

} // namespace

TEST_F(Fixture, EveryLoopWrapIsSeamless)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    // 10 s of a 0.5-amplitude 440 Hz tone; no range below holds a whole number of its periods,
    // so the range's end does not meet its start.
    const int frames = 44100 * 10;
    const std::string file = path("tone.wav");
    writeFloatWav(file, 1, 44100, vnatest::sine(440, 44100, size_t(frames), 0.5));
    const double ownStep = 2.0 * M_PI * 440.0 / 44100.0 * 0.5;
    struct Row
    {
        const char *range;
        int first, end;                   // blocks; the file has 1723, the last of them short
        double largestStep;               // against the tone's own
        double finerLowest, fasterLowest; // dB, the lowest level in 50 ms
    };
    // Where the range's end meets its start half a period out of phase, the blend passes
    // through silence at the tone's frequency; the finer engine at ratio 2 makes a step of up to
    // 1.24x of it, and the faster one at ratios 0.5 and 1.5 loses its phase there, which leaves
    // the tone 20 dB quieter until the next wrap (as it does after the hard jump of an unblended
    // wrap).
    const Row ranges[] = {{"inside the file", 516, 603, 1.1, -16.0, -16.0},
                          {"to the file's end", 1636, 1723, 1.1, -16.0, -16.0},
                          {"from the file's start", 0, 87, 1.1, -16.0, -16.0},
                          {"shorter than the cross-fade", 700, 701, 1.1, -16.0, -16.0},
                          {"meeting its start in opposite phase", 516, 692, 1.3, -16.0, -32.0}};
    for (const bool finer : {true, false}) {
        for (const double ratio : {0.5, 1.0, 1.5, 2.0}) {
            for (const Row &r : ranges) {
                SCOPED_TRACE(testing::Message() << (finer ? "finer" : "faster") << " engine, ratio "
                                                << ratio << ", a range " << r.range);
                Processor p(logger);
                p.setFinerEngine(finer);
                openDecoded(p, file);
                ASSERT_EQ(p.getBlockCount(), 1723);
                const int rangeFrames = (std::min(r.end, 1722) - r.first) * 256
                        + (r.end >= 1723 ? frames - 1722 * 256 : 0);
                const double period = rangeFrames * ratio;
                const int wraps = std::max(3, int(0.3 * 44100 / period));
                const std::vector<float> out = playLoopedRange(
                        p, r.first, r.end, ratio, (wraps + 0.5) * period / 44100.0 + 0.1);
                // after the start's own fade-in
                const size_t from = 1024;
                double worst = 0.0;
                int bad = 0;
                for (int k = 1; k <= wraps; ++k) {
                    const size_t at = size_t(k * period);
                    const size_t a = std::max(from, at > 1100 ? at - 1100 : 0);
                    const size_t b = std::min(out.size(), at + 1100);
                    const double step = b > a ? vnatest::maxJump(out.data() + a, b - a) : 0.0;
                    worst = std::max(worst, step);
                    bad += step > 1.1 * ownStep;
                }
                const double overall = vnatest::maxJump(out.data() + from, out.size() - from);
                // The level in 50 ms windows: the tone's own is -9 dB.
                double lowest = 0.0;
                for (size_t i = from; i + 2205 <= out.size(); i += 2205) {
                    lowest = std::min(lowest, vnatest::rmsDb(out.data() + i, 2205));
                }
                std::printf("%-6s ratio %.1f %-36s worst wrap %5.2fx  overall %5.2fx  %d of %d  "
                            "lowest %.1f dB\n",
                            finer ? "finer" : "faster", ratio, r.range, worst / ownStep,
                            overall / ownStep, bad, wraps, lowest);
                EXPECT_LE(worst, r.largestStep * ownStep) << bad << " of " << wraps << " wraps";
                EXPECT_LE(overall, r.largestStep * ownStep);
                EXPECT_GT(lowest, finer ? r.finerLowest : r.fasterLowest) << "the level fell";
            }
        }
    }
}

TEST_F(Fixture, ALoopLastsTheRangesLength)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    // A sweep from 200 Hz to 2 kHz over 2 s: every moment of the range has a frequency of its
    // own, so the times at which the looped output rises through one frequency are a period
    // apart. The blend at the wrap, before it, after it or through silence, adds nothing to it.
    const int frames = 44100 * 2;
    std::vector<float> sweep(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        sweep[size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * (200.0 * t + 450.0 * t * t)));
    }
    const std::string file = path("sweep.wav");
    writeFloatWav(file, 1, 44100, sweep);
    struct Row
    {
        const char *range;
        int first, end;
    };
    const Row ranges[] = {{"inside the file", 100, 172},
                          {"from the file's start", 0, 86},
                          {"the whole file", 0, 345}};
    for (const bool finer : {true, false}) {
        for (const double ratio : {0.5, 1.0, 2.0}) {
            for (const Row &r : ranges) {
                SCOPED_TRACE(testing::Message() << (finer ? "finer" : "faster") << " engine, ratio "
                                                << ratio << ", " << r.range);
                Processor p(logger);
                p.setFinerEngine(finer);
                openDecoded(p, file);
                ASSERT_EQ(p.getBlockCount(), 345);
                // The whole file has nothing outside it to blend in: its end is blended into
                // its own first blocks, and the loop is shorter by those (20 ms of input at
                // normal speed and slower, rounded up to whole blocks).
                const int cross
                        = int(std::ceil(0.02 * 44100.0 / std::min(ratio, 1.0) / 256.0)) * 256;
                const int rangeFrames = r.end == 345 ? frames - cross : (r.end - r.first) * 256;
                const double period = rangeFrames * ratio;
                const std::vector<float> out
                        = playLoopedRange(p, r.first, r.end, ratio, 6.6 * period / 44100.0);
                // Upward zero crossings, to a fraction of a sample.
                std::vector<double> zeros;
                for (size_t i = 1; i < out.size(); ++i) {
                    if (out[i - 1] < 0.f && out[i] >= 0.f) {
                        zeros.push_back(double(i - 1) + out[i - 1] / (out[i - 1] - out[i]));
                    }
                }
                // The frequency over sixteen periods, against the one in the range's middle;
                // the wrap takes it back well below that.
                const double middle = 200.0 + 900.0 * (r.first + r.end) * 128.0 / 44100.0;
                std::vector<double> passes;
                bool below = false;
                for (size_t i = 16; i < zeros.size(); ++i) {
                    const double f = 16.0 * 44100.0 / (zeros[i] - zeros[i - 16]);
                    if (below && f >= middle) {
                        passes.push_back(0.5 * (zeros[i] + zeros[i - 16]));
                        below = false;
                    }
                    below = below || f < 0.9 * middle;
                }
                ASSERT_GE(passes.size(), 3u);
                // At a ratio other than 1 the engine's own timing wanders by up to 7 ms from one
                // period to the next (more where the whole file's end, a sweep's top, is blended
                // into its start: the mean over five periods is taken). The wrap's blend lasts 20
                // ms of the range (40 ms below ratio 1), 20 ms of output times the ratio above 1: a
                // blend that lengthened or shortened the loop would move it by that, half a blend
                // by half of it.
                const double measured
                        = (passes.back() - passes.front()) / double(passes.size() - 1);
                const double blend = 0.020 * 44100.0 * std::max(1.0, ratio);
                const double tolerance = ratio == 1.0 ? 0.001 * period : 0.3 * blend;
                std::printf("%-6s ratio %.1f %-22s loop %+6.2f ms of %7.1f ms (bound %.1f)\n",
                            finer ? "finer" : "faster", ratio, r.range, (measured - period) / 44.1,
                            period / 44.1, tolerance / 44.1);
                EXPECT_NEAR(measured, period, tolerance);
            }
        }
    }
}
