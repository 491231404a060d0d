// Damaged, crafted and unusual files at the processor: each one opens and plays, or is refused
// quickly with a clear reason, and the processor plays the next good file afterwards.
#include "Processor.h"
#include "ProcessorTestSupport.h"

#include "base/Exceptions.h"
#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"

#include "TemporaryHome.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void le(std::vector<unsigned char> &out, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) {
        out.push_back((unsigned char)((v >> (8 * i)) & 0xff));
    }
}

// A WAV file with whatever header values a damaged or crafted file may carry. A block alignment
// of 0 means the right one.
std::vector<unsigned char> wav(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits,
                               const std::vector<unsigned char> &payload, uint32_t blockAlign = 0)
{
    if (blockAlign == 0) {
        blockAlign = channels * bits / 8;
    }
    std::vector<unsigned char> out;
    for (char ch : std::string("RIFF")) {
        out.push_back((unsigned char)ch);
    }
    le(out, 36 + payload.size(), 4);
    for (char ch : std::string("WAVEfmt ")) {
        out.push_back((unsigned char)ch);
    }
    le(out, 16, 4);
    le(out, format, 2);
    le(out, channels, 2);
    le(out, rate, 4);
    le(out, uint64_t(rate) * blockAlign, 4);
    le(out, blockAlign, 2);
    le(out, bits, 2);
    for (char ch : std::string("data")) {
        out.push_back((unsigned char)ch);
    }
    le(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<unsigned char> floatBytes(const std::vector<float> &samples)
{
    std::vector<unsigned char> out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// A quarter of a second of a tone in every channel, as 16-bit samples.
std::vector<unsigned char> tone16(uint32_t channels, uint32_t frames)
{
    std::vector<unsigned char> out;
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = int16_t(10000.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
        for (uint32_t c = 0; c < channels; ++c) {
            le(out, uint16_t(v), 2);
        }
    }
    return out;
}

std::vector<unsigned char> randomBytes(size_t n)
{
    std::mt19937 gen(12345);
    std::vector<unsigned char> out(n);
    for (auto &b : out) {
        b = (unsigned char)(gen() & 0xff);
    }
    return out;
}

// Peak memory of the process since the last reset, against what it uses now.
struct MemoryWatch
{
    static long field(const char *name)
    {
        std::ifstream f("/proc/self/status");
        std::string line;
        const size_t n = std::strlen(name);
        while (std::getline(f, line)) {
            if (line.compare(0, n, name) == 0) {
                return std::stol(line.substr(n + 1));
            }
        }
        return -1;
    }
    MemoryWatch()
    {
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        base = field("VmRSS:");
    }
    // Growth of the peak in MB.
    double peakGrowthMb() const { return double(field("VmHWM:") - base) / 1024.0; }
    long base;
};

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

enum class Failure { OutOfMemory, StandardError, OtherError };

// One second of a mono 44.1 kHz ramp, then the failure after `good` frames.
template<Failure kind>
class FailingStream : public zelvane::AudioReadStream
{
public:
    explicit FailingStream(const std::string &)
    {
        m_channelCount = 1;
        m_sampleRate = 44100;
    }
    std::string getTrackName() const override { return {}; }
    std::string getArtistName() const override { return {}; }
    size_t getFrames(size_t count, float *frames) override
    {
        if (m_done >= good) {
            switch (kind) {
            case Failure::OutOfMemory:
                throw std::bad_alloc();
            case Failure::StandardError:
                throw std::runtime_error("damaged frame");
            case Failure::OtherError:
                throw 42;
            }
        }
        const size_t n = std::min(count, good - m_done);
        std::fill(frames, frames + n, 0.25f);
        m_done += n;
        return n;
    }
    static constexpr size_t good = 10 * 256;

private:
    size_t m_done = 0;
};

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

TEST_F(Hostile, EveryFileOpensAndPlaysOrIsRefusedQuicklyWithItsReason)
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
            {"ch128.wav", wav(1, 128, 44100, 16, tone16(128, 11025)), ""},
            {"ch129.wav", wav(1, 129, 44100, 16, tone16(129, 256)),
             "unsupported channel count 129 (at most 128 can be played)"},
            {"ch256.wav", wav(1, 256, 44100, 16, tone16(256, 256)),
             "unsupported channel count 256 (at most 128 can be played)"},
            {"ch0.wav", wav(1, 0, 44100, 16, two), "unsupported channel count 0"},
            {"rate1.wav", wav(1, 1, 1, 16, two),
             "unsupported sample rate 1 Hz (8000 to 192000 Hz can be played)"},
            {"rate150.wav", wav(1, 1, 150, 16, tone16(1, 3000)), "unsupported sample rate 150 Hz"},
            {"rate20M.wav", wav(1, 2, 20000000, 16, tone16(2, 3000)),
             "unsupported sample rate 20000000 Hz"},
            {"rateMax.wav", wav(1, 2, 2147483647u, 16, two),
             "unsupported sample rate 2147483647 Hz"},
            {"random.mp3", randomBytes(65536), "unknown audio format"},
            {"empty.mp3", {}, "unknown audio format"},
            {"renamed.mp3", wav(1, 1, 44100, 16, tone16(1, 4410)), "unknown audio format"},
            {"random.ogg", randomBytes(65536), "is not a valid Ogg Vorbis file"},
            {"random.opus", randomBytes(65536), "failed to open audio file"},
            {"random.wav", randomBytes(65536), "incomplete chunk following tag"},
            {"fifo.wav", {}, "not a regular file"},
            {"folder.wav", {}, "not a regular file"},
            {"nan.wav", wav(3, 1, 44100, 32, floatBytes(damaged)), ""},
            {"align.wav", wav(1, 2, 44100, 16, tone16(2, 256), 3),
             "block alignment 3 does not match 2 channels of 16 bits"},
    };

    Processor p(logger);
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

        const MemoryWatch memory;
        const auto start = std::chrono::steady_clock::now();
        std::string refusal;
        try {
            p.open(QString::fromStdString(file));
        } catch (const std::exception &e) {
            refusal = e.what();
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now()
                                                                    - start)
                                  .count();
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
            EXPECT_LT(ms, 100.0);
            EXPECT_LT(memory.peakGrowthMb(), 50.0);
        }
        expectGoodFilePlays(p, c.name);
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
