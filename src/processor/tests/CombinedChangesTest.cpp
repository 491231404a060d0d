// Two changes of what is heard that meet: an edit while paused, during a loop's blend, a speed
// change while a range loops, the whole file looped, the playback level dragged. Each row plays
// a steady tone through the pull and measures the largest sample step against the tone's own.
#include "ProcessorTestSupport.h"
#include "TemporaryHome.h"
#include "TestSignals.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

using namespace vnaproc;
using VNA::Processor;

namespace {

constexpr int kRate = 44100;
const double kOwnStep = 2.0 * M_PI * 440.0 / kRate * 0.5; // the tone's own largest step

// Blocks of the ten-second tone: 1723, the last of them short. The range [516, 603) does not
// hold a whole number of the tone's periods, so its end does not meet its start in phase.
constexpr int kCount = 1723;
constexpr int kFirst = 516, kEnd = 603;

float proportion(int block)
{
    return (float(block) + 0.5f) / float(kCount);
}

struct Combined : ::testing::Test
{
    vnatest::TemporaryHome home;
    QTemporaryDir dir;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::string file;

    void SetUp() override
    {
        file = dir.filePath("tone.wav").toStdString();
        writeFloatWav(file, 1, kRate, vnatest::sine(440, kRate, size_t(kRate) * 10, 0.5));
    }

    // A processor with the tone decoded, its range set to [first, end) in blocks.
    std::unique_ptr<Processor> start(bool finer, int first, int end, bool looping)
    {
        auto p = std::make_unique<Processor>(logger);
        p->setFinerEngine(finer);
        p->open(QString::fromStdString(file));
        EXPECT_TRUE(waitForRead(*p));
        EXPECT_EQ(p->getBlockCount(), kCount);
        p->setRangeStart(first == 0 ? 0.f : proportion(first));
        p->setRangeEnd(end >= kCount ? 1.f : proportion(end));
        if (p->isLooping() != looping) {
            p->toggleLoop();
        }
        return p;
    }
};

// Pulls of `frames` until `done` says so (it sees the output so far), at most `limit` frames.
void pullUntil(Processor &p, std::vector<float> &out, int frames, const std::function<bool()> &done,
               size_t limit)
{
    const size_t end = out.size() + limit;
    while (out.size() < end && !done()) {
        const auto got = pull(p, 1, frames);
        out.insert(out.end(), got[0].begin(), got[0].end());
    }
}

void pullFrames(Processor &p, std::vector<float> &out, int frames, size_t total)
{
    pullUntil(
            p, out, frames, [] { return false; }, total);
}

double worstStep(const std::vector<float> &out, size_t from = 1024)
{
    return out.size() > from ? vnatest::maxJump(out.data() + from, out.size() - from) : 0.0;
}

} // namespace

TEST_F(Combined, ARangeEditWhilePausedIsMadeThroughTheTurnWhenPlayResumes)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    struct Row
    {
        const char *what;
        bool reset; // pause() rather than setPlaying(false)
        bool endBefore;
    };
    const Row rows[] = {{"stop, the start past the position", false, false},
                        {"pause, the start past the position", true, false},
                        {"stop, the end before the position, looping", false, true},
                        {"pause, the end before the position, looping", true, true}};
    for (const bool finer : {true, false}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << (finer ? "finer: " : "faster: ") << r.what);
            // Not from the file's own start, which plays as it is, with the engine's onset.
            auto p = start(finer, 40, kCount, true);
            p->jumpToProportion(proportion(200));
            p->setPlaying(true);
            std::vector<float> out;
            pullFrames(*p, out, 512, 20000);
            if (r.reset) {
                p->pause();
            } else {
                p->setPlaying(false);
            }
            pullFrames(*p, out, 512, 4096);
            if (r.endBefore) {
                p->setRangeEnd(proportion(150));
            } else {
                p->setRangeStart(proportion(900));
            }
            pullFrames(*p, out, 512, 2048);
            p->setPlaying(true);
            pullFrames(*p, out, 512, 20000);
            const int position = p->getPlayingAudioBlock();
            std::printf("%-6s %-46s %5.2fx\n", finer ? "finer" : "faster", r.what,
                        worstStep(out) / kOwnStep);
            EXPECT_LE(worstStep(out), 1.1 * kOwnStep);
            EXPECT_GE(position, r.endBefore ? 40 : 900);
            EXPECT_LE(position, r.endBefore ? 150 : kCount);
        }
    }
}

TEST_F(Combined, AnEditDuringALoopsBlendWaitsForItsEndOrGoesThroughAFade)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    struct Row
    {
        const char *what;
        std::function<void(Processor &)> edit;
    };
    const Row rows[] = {
            {"looping off",
             [](Processor &p) {
                 p.toggleLoop();
             }},
            {"range end moved on",
             [](Processor &p) {
                 p.setRangeEnd(proportion(800));
             }},
            {"range end moved before the position",
             [](Processor &p) {
                 p.setRangeEnd(proportion(560));
             }},
            {"range start moved on",
             [](Processor &p) {
                 p.setRangeStart(proportion(540));
             }},
            {"speed halved",
             [](Processor &p) {
                 p.setTimeRatio(2.0);
             }},
    };
    for (const bool finer : {true, false}) {
        for (const Row &r : rows) {
            // The blend before the wrap runs over the range's last three or four blocks, whose
            // feeding the position shows; pulls of 64 frames feed a quarter of a block each.
            for (const int at : {kEnd - 3, kEnd - 2, kEnd - 1}) {
                SCOPED_TRACE(testing::Message() << (finer ? "finer: " : "faster: ") << r.what
                                                << " as block " << at << " is fed");
                auto p = start(finer, kFirst, kEnd, true);
                p->rewind();
                p->setPlaying(true);
                std::vector<float> out;
                pullFrames(*p, out, 512, 8192);
                pullUntil(
                        *p, out, 64, [&] { return p->getPlayingAudioBlock() > at; }, 60000);
                r.edit(*p);
                pullFrames(*p, out, 512, 30000);
                std::printf("%-6s %-40s block %d %5.2fx\n", finer ? "finer" : "faster", r.what, at,
                            worstStep(out) / kOwnStep);
                EXPECT_LE(worstStep(out), 1.1 * kOwnStep);
            }
        }
    }
}

TEST_F(Combined, SpeedChangesWhileARangeLoopsAreSeamless)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    for (const bool finer : {true, false}) {
        for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << (finer ? "finer" : "faster") << ", seed " << seed);
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> ratio(0.5, 2.0);
            std::uniform_int_distribution<int> wait(1, 40);
            auto p = start(finer, kFirst, kEnd, true);
            p->rewind();
            p->setPlaying(true);
            std::vector<float> out;
            while (out.size() < size_t(kRate) * 6) {
                pullFrames(*p, out, 256, size_t(256 * wait(random)));
                p->setTimeRatio(ratio(random));
            }
            std::printf("%-6s seed %u %5.2fx\n", finer ? "finer" : "faster", seed,
                        worstStep(out) / kOwnStep);
            EXPECT_LE(worstStep(out), 1.1 * kOwnStep);
        }
    }
}

TEST_F(Combined, TheWholeFileLoopsWithoutALevelDip)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    // The whole file's end is blended into its own first 1024 frames (1792 at half speed), whole
    // periods of a 344.53 Hz tone: in the first file those meet in phase. The
    // 440 Hz half-second meets them 0.2 of a period out, which the blend passes through a
    // little lower; there the faster engine at ratio 2 loses the tone's phase and plays it
    // quieter until the next wrap, as it does after an unblended jump.
    struct Row
    {
        const char *what;
        double frequency;
        int frames;
        double lowest[2][3]; // dB, [finer, faster][ratio 0.5, 1, 2]
    };
    const Row rows[]
            = {{"ends in phase", 44100.0 / 128.0, 22528, {{-12, -12, -12}, {-12, -12, -12}}},
               {"ends 0.2 of a period apart", 440.0, 22050, {{-12, -12, -12}, {-12, -12, -19}}}};
    for (const Row &r : rows) {
        const std::string shortFile = dir.filePath("short.wav").toStdString();
        writeFloatWav(shortFile, 1, kRate,
                      vnatest::sine(r.frequency, kRate, size_t(r.frames), 0.5));
        const double own = 2.0 * M_PI * r.frequency / kRate * 0.5;
        for (const bool finer : {true, false}) {
            for (int k = 0; k < 3; ++k) {
                const double ratio = 0.5 * double(1 << k);
                SCOPED_TRACE(testing::Message() << r.what << ", " << (finer ? "finer" : "faster")
                                                << ", ratio " << ratio);
                Processor p(logger);
                p.setFinerEngine(finer);
                p.open(QString::fromStdString(shortFile));
                ASSERT_TRUE(waitForRead(p));
                if (!p.isLooping()) {
                    p.toggleLoop(); // the default range: the whole file
                }
                p.setTimeRatio(ratio);
                p.setPlaying(true);
                std::vector<float> out;
                pullFrames(p, out, 512, size_t(r.frames * ratio * 4.5));
                // The tone's own level is -9 dB; in 10 ms windows after the start's fade-in.
                double lowest = 0.0;
                for (size_t i = 2048; i + 441 <= out.size(); i += 441) {
                    lowest = std::min(lowest, vnatest::rmsDb(out.data() + i, 441));
                }
                std::printf("%-26s %-6s ratio %.1f whole file: lowest %.1f dB, %5.2fx\n", r.what,
                            finer ? "finer" : "faster", ratio, lowest, worstStep(out) / own);
                EXPECT_GE(lowest, r.lowest[finer ? 0 : 1][k]);
                EXPECT_LE(worstStep(out), 1.1 * own);
            }
        }
    }
}

TEST_F(Combined, ThePlaybackLevelMovesWithoutAStep)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    auto p = start(true, 0, kCount, false);
    p->setPlaying(true);
    std::vector<float> out;
    pullFrames(*p, out, 512, 8192);
    // A drag, then a double-click back to 0 dB, and the level taken to nothing and back: each
    // change against the tone's own step at the larger of the two levels.
    float before = 1.f;
    double worst = 0.0;
    for (const float gain : {0.8f, 0.6f, 0.4f, 1.f, 0.f, 1.f, 1.9f, 1.f}) {
        p->setOutputGain(gain);
        EXPECT_EQ(p->getOutputGain(), gain);
        // From the last frame before the change on.
        const size_t from = out.size() - 1;
        pullFrames(*p, out, 512, 2048);
        const double own = std::max(before, gain) * kOwnStep;
        worst = std::max(worst, vnatest::maxJump(out.data() + from, out.size() - from) / own);
        before = gain;
    }
    std::printf("level changes %5.2fx\n", worst);
    EXPECT_LE(worst, 1.1);
    // Down to nothing within about 10 ms.
    p->setOutputGain(0.f);
    const size_t from = out.size() - 1;
    pullFrames(*p, out, 512, 2048);
    EXPECT_EQ(vnatest::maxJump(out.data() + from + 512, 1024), 0.0);
    EXPECT_LE(vnatest::maxJump(out.data() + from, 513), 1.1 * kOwnStep);
    // Set while paused, a level is the one heard from the first frame on: muted, nothing.
    p->setOutputGain(1.f);
    pullFrames(*p, out, 512, 2048);
    p->setPlaying(false);
    pullFrames(*p, out, 512, 8192);
    p->setOutputGain(0.f);
    p->setPlaying(true);
    out.clear();
    pullFrames(*p, out, 512, 8192);
    EXPECT_EQ(vnatest::maxJump(out.data(), out.size()), 0.0) << "sound after a mute while paused";
}
