#include "StretchCalculator.h"
#include "RecordingLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Varnule;
using vnatest::makeRecordingLog;
using vnatest::RecordingLogger;

namespace {

struct Calc
{
    Calc(size_t rate, size_t increment, bool hardPeaks, int level = 0)
        : sink(std::make_shared<RecordingLogger>())
        , calc(rate, increment, hardPeaks, makeRecordingLog(sink, level))
    { }
    std::shared_ptr<RecordingLogger> sink;
    StretchCalculator calc;
};

TEST(StretchCalculator, UnityRatioReturnsInputIncrement)
{
    for (bool frameStart : {false, true}) {
        Calc c(44100, 512, true, 3);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(c.calc.calculateSingle(1.0, 1.0, 0.f, 512, 2048, 2048, frameStart), 512);
        }
        for (const auto &e : c.sink->find("divergence")) {
            ASSERT_EQ(e.a, 0.0);
        }
        EXPECT_EQ(c.sink->count("divergence"), 1000u);
        EXPECT_EQ(c.calc.getInFrameCounter(), 512000);
    }
}

TEST(StretchCalculator, LongRunsHoldTheRatio)
{
    // 100,000 chunks at a fixed ratio: the output produced (at the input rate) stays within a
    // few frames of the whole-frame ideal, ratio x input, at every chunk. Aligned at frame starts
    // the ideal has no offset; a quarter frame in (the faster engine's way) the output leads by
    // (r - 1 / pitch) x window / 4. The recovery leaves a divergence of up to 2 frames alone
    // (lrint(d / 4) is 0, ties to even), so a chunk that falls half a frame short reaches 3
    // before it is corrected (ratio 0.5 with increment 341); with a pitch below 1 each
    // increment step moves the output by 1 / pitch frames.
    struct Case
    {
        double timeRatio;
        double pitchScale;
        size_t increment;
    };
    const std::vector<Case> cases
            = {{0.3, 1.0, 341}, {0.5, 1.0, 341}, {1.37, 1.0, 256}, {2.0, 1.0, 128},
               {5.0, 1.0, 51},  {1.5, 2.0, 160}, {0.8, 0.5, 256},  {1.0, 1.0, 1}};
    for (const Case &k : cases) {
        for (bool frameStart : {true, false}) {
            Calc c(44100, k.increment, false);
            const double effectivePitch = 1.0 / k.pitchScale;
            double out = 0.0;
            double in = 0.0;
            const double lead = frameStart ? 0.0 : (k.timeRatio - effectivePitch) * 2048 / 4;
            double worst = 0.0;
            for (int i = 0; i < 100000; ++i) {
                const int incr = c.calc.calculateSingle(k.timeRatio, effectivePitch, 0.f,
                                                        k.increment, 2048, 2048, frameStart);
                ASSERT_GT(incr, 0);
                out += double(incr) * effectivePitch;
                in += double(k.increment);
                if (i > 200) {
                    const double ideal = std::round(k.timeRatio * in + lead);
                    worst = std::max(worst, std::fabs(out - ideal));
                }
            }
            EXPECT_LE(worst, 3.0 * std::max(1.0, effectivePitch))
                    << "ratio " << k.timeRatio << " pitch " << k.pitchScale
                    << (frameStart ? " frame start" : " quarter frame");
            EXPECT_DOUBLE_EQ(c.calc.getOutFrameCounter(), out);
        }
    }
}

TEST(StretchCalculator, RatioChangeContinuesFromCurrentPosition)
{
    Calc c(44100, 256, false, 2);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(c.calc.calculateSingle(1.0, 1.0, 0.f, 256, 1024, 1024, true), 256);
    }
    // Without the checkpoint the ideal position would jump to 256000 frames ahead.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(c.calc.calculateSingle(2.0, 1.0, 0.f, 256, 1024, 1024, true), 512) << i;
    }
    auto changes = c.sink->find("StretchCalculator: ratio changed from and to");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].a, 1.0);
    EXPECT_EQ(changes[0].b, 2.0);

    // A pitch change alone moves the checkpoint too.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(c.calc.calculateSingle(2.0, 0.5, 0.f, 256, 1024, 1024, true), 1024) << i;
    }
    EXPECT_EQ(c.sink->count("StretchCalculator: ratio changed from and to"), 2u);
}

TEST(StretchCalculator, FirstCallAfterResetTakesRatioAsGiven)
{
    Calc c(44100, 256, false, 2);
    EXPECT_EQ(c.calc.calculateSingle(3.0, 1.0, 0.f, 256, 1024, 1024, true), 768);
    c.calc.reset();
    EXPECT_EQ(c.calc.getInFrameCounter(), 0);
    EXPECT_EQ(c.calc.getOutFrameCounter(), 0.0);
    EXPECT_EQ(c.calc.calculateSingle(0.5, 1.0, 0.f, 256, 1024, 1024, true), 128);
    EXPECT_EQ(c.sink->count("StretchCalculator: ratio changed from and to"), 0u);
}

TEST(StretchCalculator, RecoveryAndClamps)
{
    // Hand-computed at 1000 Hz, increment 100 (10 chunks a second), ratio 4, aligned at frame
    // starts. The transient returns the input increment, leaving the output 300 frames behind;
    // the recovery for 100 < |d| <= 1000 is d / (rate / 20 / increment) = d / 0.5.
    Calc c(1000, 100, true, 3);
    struct Step
    {
        float df;
        int expected;
        double divergence;
    };
    const std::vector<Step> steps = {
            {1.0f, -100, 0},   // transient: amnesty of ceil(1000 / 2000) = 1 chunk
            {0.0f, 800, -300}, // 400 + 600 = 1000, clamped to 2 x 400
            {0.0f, 375, 100},  // 400 - 100 / 4
            {0.0f, 381, 75},   // lrint(400 - 18.75)
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(c.calc.calculateSingle(4.0, 1.0, steps[i].df, 100, 400, 400, true),
                  steps[i].expected)
                << "step " << i;
        EXPECT_EQ(c.sink->find("divergence").back().a, steps[i].divergence) << "step " << i;
    }
    auto clamps = c.sink->find("clamped into");
    ASSERT_FALSE(clamps.empty());
    EXPECT_EQ(clamps[0].a, 120.0);
    EXPECT_EQ(clamps[0].b, 800.0);

    // The lower bound: at ratio 0.25 a transient leaves the output 75 frames ahead, the
    // recovered increment lrint(25 - 18.75) = 6 is raised to lrint(7.5) = 8.
    Calc low(1000, 100, true);
    EXPECT_EQ(low.calc.calculateSingle(0.25, 1.0, 1.0f, 100, 400, 400, true), -100);
    EXPECT_EQ(low.calc.calculateSingle(0.25, 1.0, 0.0f, 100, 400, 400, true), 8);
}

// Onset values that rise by 20 % every chunk, so that every chunk is a transient candidate.
std::vector<float> risingOnsets(int n)
{
    std::vector<float> df;
    float v = 0.4f;
    for (int i = 0; i < n; ++i) {
        df.push_back(v);
        v *= 1.2f;
    }
    return df;
}

TEST(StretchCalculator, TransientAmnesty)
{
    // 44100 Hz with increment 256: ceil(44100 / 5120) = 9 chunks (integer division would give 8).
    Calc c(44100, 256, true, 2);
    std::vector<int> transients;
    const std::vector<float> df = risingOnsets(25);
    for (size_t i = 0; i < df.size(); ++i) {
        const int incr = c.calc.calculateSingle(1.0, 1.0, df[i], 256, 1024, 1024, false);
        if (incr < 0) {
            EXPECT_EQ(incr, -256);
            transients.push_back(int(i));
        }
    }
    EXPECT_EQ(transients, (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(c.sink->count("StretchCalculator::calculateSingle: transient, but we have an "
                            "amnesty: df and threshold"),
              22u);
    auto accepted = c.sink->find("StretchCalculator::calculateSingle: transient: df and threshold");
    ASSERT_EQ(accepted.size(), 3u);
    EXPECT_FLOAT_EQ(float(accepted[0].a), 0.4f);
    EXPECT_EQ(accepted[0].b, 0.35);
    auto returned = c.sink->find(
            "StretchCalculator::calculateSingle: returning isTransient and outIncrement");
    ASSERT_EQ(returned.size(), 25u);
    EXPECT_EQ(returned[0].a, 1.0);
    EXPECT_EQ(returned[0].b, 256.0);
    EXPECT_EQ(returned[1].a, 0.0);
}

TEST(StretchCalculator, NoTransientsWithoutHardPeaksOrBelowThreshold)
{
    const std::vector<float> rising = risingOnsets(200);
    Calc off(44100, 256, false);
    for (float df : rising) {
        ASSERT_GE(off.calc.calculateSingle(1.5, 1.0, df, 256, 1024, 1024, false), 0);
    }
    // At or below 0.35, or rising by no more than 10 %, nothing is a candidate.
    Calc on(44100, 256, true);
    for (float df : {0.1f, 0.2f, 0.3f, 0.35f, 0.38f, 0.4f, 0.44f}) {
        ASSERT_GE(on.calc.calculateSingle(1.0, 1.0, df, 256, 1024, 1024, false), 0) << df;
    }
}

TEST(StretchCalculator, TransientRefusedWhenTooFarFromIdeal)
{
    // At ratio 4 with increment 512 a transient leaves the output 1536 frames behind; a new
    // candidate then is refused, whatever the amnesty says.
    Calc c(44100, 512, true, 2);
    EXPECT_LT(c.calc.calculateSingle(4.0, 1.0, 0.5f, 512, 2048, 2048, true), 0);
    EXPECT_GT(c.calc.calculateSingle(4.0, 1.0, 0.9f, 512, 2048, 2048, true), 0);
    auto refused = c.sink->find("StretchCalculator::calculateSingle: transient, but we're not "
                                "permitting it because the divergence is too great");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].a, -1536.0);
}

TEST(StretchCalculator, LogLevels)
{
    // The construction note is a level-2 message; per-chunk tracing is level 3 and builds its
    // one combined message only then.
    for (int level : {1, 2, 3}) {
        Calc c(44100, 256, true, level);
        EXPECT_EQ(c.sink->count("StretchCalculator: useHardPeaks"), level >= 2 ? 1u : 0u);
        c.calc.calculateSingle(1.0, 1.0, 0.f, 256, 1024, 1024, false);
        size_t traced = 0;
        for (const auto &e : c.sink->entries) {
            if (e.message.rfind("StretchCalculator::calculateSingle: timeRatio = ", 0) == 0) {
                ++traced;
                EXPECT_NE(e.message.find("\ninFrameCounter = 0, outFrameCounter = 0\n"),
                          std::string::npos);
                EXPECT_NE(e.message.find("The next sample out is input sample 0\n"),
                          std::string::npos);
            }
        }
        EXPECT_EQ(traced, level >= 3 ? 1u : 0u);
    }
    Calc hard(44100, 256, true, 2);
    EXPECT_EQ(hard.sink->find("StretchCalculator: useHardPeaks")[0].a, 1.0);
    Calc soft(44100, 256, false, 2);
    EXPECT_EQ(soft.sink->find("StretchCalculator: useHardPeaks")[0].a, 0.0);
}

TEST(StretchCalculator, OfflinePlanFollowsRatioAndMarksHardPeaks)
{
    // 400 chunks of quiet onsets with three sharp attacks.
    std::vector<float> df(400, 0.02f);
    for (size_t at : {100u, 200u, 300u}) {
        df[at] = 0.9f;
    }
    for (double ratio : {0.5, 1.0, 2.0}) {
        Calc c(44100, 256, true, 1);
        const size_t input = df.size() * 256;
        std::vector<int> plan = c.calc.calculate(ratio, input, df);
        ASSERT_EQ(plan.size(), df.size());
        long total = 0;
        std::vector<size_t> resets;
        for (size_t i = 0; i < plan.size(); ++i) {
            total += std::abs(plan[i]);
            if (plan[i] < 0) {
                resets.push_back(i);
            }
        }
        EXPECT_NEAR(double(total), double(input) * ratio, 4.0) << ratio;
        // Smoothing spreads each attack over three chunks; the hard peak lands on the attack.
        EXPECT_EQ(resets, (std::vector<size_t>{100, 200, 300})) << ratio;
        EXPECT_EQ(c.sink->count("total output and achieved ratio"), 1u);
    }

    Calc none(44100, 256, false);
    for (int incr : none.calc.calculate(2.0, df.size() * 256, df)) {
        ASSERT_GE(incr, 0);
    }
}

TEST(StretchCalculator, OfflineExpectedDurationAndKeyFrames)
{
    std::vector<float> df(100, 0.0f);
    Calc c(44100, 256, true, 2);
    std::vector<int> plan = c.calc.calculate(1.0, 25600, df, 12800);
    long total = 0;
    for (int i : plan) {
        total += i;
    }
    EXPECT_EQ(total, 12800);
    EXPECT_EQ(c.sink->count("WARNING: Actual study() duration differs from duration set by "
                            "setExpectedInputDuration - using the latter for calculation"),
              1u);

    // Chunk 50 (input frame 12800) must land at output frame 20000; a mapping past the end is
    // ignored.
    Calc k(44100, 256, false, 2);
    k.calc.setKeyFrameMap({{12800, 20000}, {999999, 30000}});
    plan = k.calc.calculate(1.0, 25600, df);
    long before = 0;
    for (size_t i = 0; i < 50; ++i) {
        before += plan[i];
    }
    EXPECT_EQ(before, 20000);
    EXPECT_EQ(k.sink->count("mapped key-frame chunk to frame"), 1u);
    EXPECT_EQ(k.sink->count("NOTE: ignoring key-frame mapping from chunk to sample"), 1u);
}

} // namespace
