// Damaged, crafted and unusual files at the processor: each one opens and plays, or is refused
// with a clear reason before anything is built for it, and the processor plays the next good file
// afterwards.
#include "Processor.h"
#include "ProcessorTestSupport.h"

#include "base/Exceptions.h"
#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"

#include "FailingStream.h"
#include "TemporaryHome.h"
#include "TestSignals.h"
#include "WavHeader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <sys/stat.h>

using VNA::Processor;
using namespace vnaproc;

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// ---- fixtures ----------------------------------------------------------------------------------

using vnatest::floatBytes;
using vnatest::randomBytes;
using vnatest::tone16;
using vnatest::wavFile;
using vnatest::writeBytes;

// Plays the open file from its start for `pulls` pulls of 1024 frames into a stereo device and
// returns the left channel.
std::vector<float> playSome(Processor &p, int pulls)
{
    p.jumpToProportion(0.f);
    p.setPlaying(true);
    std::vector<float> out;
    for (int i = 0; i < pulls && p.isPlaying(); ++i) {
        const auto got = pull(p, 2, 1024);
        out.insert(out.end(), got[0].begin(), got[0].end());
    }
    p.setPlaying(false);
    return out;
}

bool allFinite(const std::vector<float> &x)
{
    for (float v : x) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// ---- readers that fail part-way, through the real registry --------------------------------------

// Ten blocks, then the failure.
template<vnatest::StreamFailure kind>
using FailingStream = vnatest::FailingStream<kind, 10 * 256>;
using Failure = vnatest::StreamFailure;

zelvane::AudioReadStreamBuilder<FailingStream<Failure::OutOfMemory>> oomBuilder("test:failing/oom",
                                                                                {"vnaoom"});
zelvane::AudioReadStreamBuilder<FailingStream<Failure::StandardError>>
        stdBuilder("test:failing/std", {"vnastd"});
zelvane::AudioReadStreamBuilder<FailingStream<Failure::OtherError>>
        otherBuilder("test:failing/other", {"vnaother"});

struct Hostile : ::testing::Test
{
    vnatest::TemporaryHome home;
    QTemporaryDir dir;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();

    std::string path(const std::string &name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // A good file plays after whatever came before.
    void expectGoodFilePlays(Processor &p, const std::string &after)
    {
        const std::string good = path("good.wav");
        writeFloatWav(good, 1, 44100, vnatest::sine(440, 44100, 22050, 0.5));
        p.open(QString::fromStdString(good));
        ASSERT_TRUE(waitForRead(p)) << after;
        EXPECT_EQ(*p.getFileReadStatus(), Processor::ReadComplete) << after;
        const auto out = playSome(p, 20);
        EXPECT_TRUE(allFinite(out)) << after;
        if (engineProducesAudio()) {
            EXPECT_GT(vnatest::rmsDb(out.data() + 8192, 8192), -15.0) << after;
        }
    }
};

} // namespace

TEST_F(Hostile, EveryFileOpensAndPlaysOrIsRefusedWithItsReason)
{
    const std::vector<unsigned char> two(4, 0);
    std::vector<float> damaged = vnatest::sine(440, 44100, 44100, 0.5);
    for (size_t i = 4000; i < 4100; ++i) {
        damaged[i] = std::numeric_limits<float>::quiet_NaN();
    }
    damaged[5000] = std::numeric_limits<float>::infinity();
    damaged[5001] = -std::numeric_limits<float>::infinity();

    struct Case
    {
        std::string name;                 // the file's name: its extension chooses the reader
        std::vector<unsigned char> bytes; // written unless special
        std::string reason;               // a part of the refusal's text; "" plays
    };
    const std::vector<Case> cases = {
            {"ch128.wav", wavFile(1, 128, 44100, 16, tone16(128, 11025)), ""},
            {"ch129.wav", wavFile(1, 129, 44100, 16, tone16(129, 256)),
             "unsupported channel count 129 (at most 128 can be played)"},
            {"ch256.wav", wavFile(1, 256, 44100, 16, tone16(256, 256)),
             "unsupported channel count 256 (at most 128 can be played)"},
            {"ch0.wav", wavFile(1, 0, 44100, 16, two), "unsupported channel count 0"},
            {"rate1.wav", wavFile(1, 1, 1, 16, two),
             "unsupported sample rate 1 Hz (8000 to 192000 Hz can be played)"},
            {"rate150.wav", wavFile(1, 1, 150, 16, tone16(1, 3000)),
             "unsupported sample rate 150 Hz"},
            {"rate20M.wav", wavFile(1, 2, 20000000, 16, tone16(2, 3000)),
             "unsupported sample rate 20000000 Hz"},
            {"rateMax.wav", wavFile(1, 2, 2147483647u, 16, two),
             "unsupported sample rate 2147483647 Hz"},
            {"random.mp3", randomBytes(65536), "unknown audio format"},
            {"empty.mp3", {}, "unknown audio format"},
            {"renamed.mp3", wavFile(1, 1, 44100, 16, tone16(1, 4410)), "unknown audio format"},
            {"random.ogg", randomBytes(65536), "is not a valid Ogg Vorbis file"},
            {"random.opus", randomBytes(65536), "failed to open audio file"},
            {"random.wav", randomBytes(65536), "incomplete chunk following tag"},
            {"fifo.wav", {}, "not a regular file"},
            {"folder.wav", {}, "not a regular file"},
            {"nan.wav", wavFile(3, 1, 44100, 32, floatBytes(damaged)), ""},
            {"align.wav", wavFile(1, 2, 44100, 16, tone16(2, 256), 3),
             "block alignment 3 does not match 2 channels of 16 bits"},
    };

    Processor p(logger);
    expectGoodFilePlays(p, "nothing");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        if (c.name == "fifo.wav") {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else if (c.name == "folder.wav") {
            ASSERT_TRUE(QDir().mkdir(QString::fromStdString(file)));
        } else {
            writeBytes(file, c.bytes);
        }

        const int goodBlocks = p.getBlockCount();
        std::string refusal;
        try {
            p.open(QString::fromStdString(file));
        } catch (const std::exception &e) {
            refusal = e.what();
        }
        if (c.reason.empty()) {
            EXPECT_EQ(refusal, "");
            ASSERT_TRUE(waitForRead(p));
            EXPECT_EQ(*p.getFileReadStatus(), Processor::ReadComplete);
            const auto out = playSome(p, 40);
            EXPECT_TRUE(allFinite(out));
            if (c.name == "nan.wav" && engineProducesAudio()) {
                // past the damage the tone plays at its level (a 0.5 sine is -9 dB)
                EXPECT_NEAR(vnatest::rmsDb(out.data() + 20480, 16384), -9.0, 3.0);
            }
        } else {
            EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
            EXPECT_NE(refusal.find(file), std::string::npos) << "the file is named: " << refusal;
            EXPECT_FALSE(p.getFileReadStatus().has_value());
            // Refused before anything was built for it: the previous file's blocks, which a new
            // file's stretcher replaces, are still there. (How long a refusal takes and what it
            // costs in memory is measured by bench_processor_hostile_open.)
            EXPECT_EQ(p.getBlockCount(), goodBlocks);
        }
        expectGoodFilePlays(p, c.name);
    }
}

// A float file may hold samples up to the largest float. Stretched, such peaks rise a little above
// it and would come out as infinities; every engine plays them as numbers, and the rest of the
// file as it is.
TEST_F(Hostile, SamplesNearTheLargestFloatPlayAsNumbers)
{
    std::vector<float> loud = vnatest::sine(440, 44100, 44100, 1.0);
    for (size_t i = 0; i < 22050; ++i) {
        loud[i] *= 3.3e38f;
    }
    for (size_t i = 22050; i < loud.size(); ++i) {
        loud[i] *= 0.5f;
    }
    const std::string file = path("loud.wav");
    writeBytes(file, wavFile(3, 1, 44100, 32, floatBytes(loud)));
    for (const bool finer : {true, false}) {
        SCOPED_TRACE(finer ? "finer" : "faster");
        Processor p(logger);
        p.setFinerEngine(finer);
        p.open(QString::fromStdString(file));
        ASSERT_TRUE(waitForRead(p));
        const auto out = playSome(p, 40);
        EXPECT_TRUE(allFinite(out));
        if (engineProducesAudio()) {
            // the quieter second half at its level (a 0.5 sine is -9 dB)
            EXPECT_NEAR(vnatest::rmsDb(out.data() + 28672, 8192), -9.0, 3.0);
        }
    }
}

TEST_F(Hostile, ADecoderFailurePartWayKeepsTheBlocksDecodedBeforeIt)
{
    Processor p(logger);
    for (const char *tag : {"vnaoom", "vnastd", "vnaother"}) {
        SCOPED_TRACE(tag);
        p.open(QString::fromStdString(path(std::string("x.") + tag)));
        ASSERT_TRUE(waitForRead(p));
        EXPECT_EQ(*p.getFileReadStatus(), Processor::ReadFailed);
        EXPECT_EQ(p.getBlockCount(), 10);
        EXPECT_EQ(Processor::getTotalAudioFrames(p.getBlockRec()), 2560);
    }
}

TEST_F(Hostile, RatioAndPitchThatAreNotPositiveFiniteNumbersBecomeOne)
{
    for (double bad : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        Processor p(logger);
        p.setTimeRatio(1.5);
        p.setTimeRatio(bad);
        EXPECT_EQ(p.getTimeRatio(), 1.0);
        p.setPitchScale(bad);
        EXPECT_EQ(p.getPitchScale(), 1.0);

        // and playback still comes to its end
        const std::string file = path("short.wav");
        writeFloatWav(file, 1, 44100, vnatest::sine(440, 44100, 11025, 0.5));
        p.open(QString::fromStdString(file));
        ASSERT_TRUE(waitForRead(p));
        std::atomic<int> ended{0};
        QObject::connect(&p, &Processor::playEnded, [&ended] { ++ended; });
        p.setPlaying(true);
        p.setTimeRatio(bad);
        for (int i = 0; i < 200 && p.isPlaying(); ++i) {
            pull(p, 1, 1024);
        }
        EXPECT_EQ(ended.load(), 1);
        EXPECT_FALSE(p.isPlaying());
    }
}
