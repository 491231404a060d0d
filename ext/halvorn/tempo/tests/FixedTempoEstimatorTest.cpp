/*
 * Checks the estimator with made-up spectra whose tempo is known in advance, and the
 * autocorrelation against a plain double loop. feedPulses() plays the host: it turns a period in
 * frames into a row of process() calls and keeps the first result, lagTempo() gives the bpm to
 * expect for that period, and candidatesOf() pulls out the list to compare. The tests build their
 * own estimators, so they share no state and can run in any order.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TestSignals.h"
#include "tempo/Autocorrelation.h"
#include "tempo/FixedTempoEstimator.h"

using Halvorn::CandidatesOutput;
using Halvorn::FixedTempoEstimator;
using Halvorn::TempoOutput;
using Vamp::RealTime;

namespace {

constexpr float kRate = 44100.f;
constexpr size_t kStep = 64, kBlock = 256;

// The tempo a lag stands for at 44.1 kHz, step 64.
double lagTempo(double lag)
{
    // A lag of 345 frames is 345 * 64 / 44100 = 0.5007 s, or 119.84 bpm.
    return 60.0 / (lag * double(kStep) / double(kRate));
}

// Feeds frames whose bin-1 power is high on every period-th frame, so that the detection
// function is a pulse train. Returns the first non-empty feature set and the call that gave it
// (0 when none did).
struct FeedResult
{
    Vamp::Plugin::FeatureSet features;
    size_t call = 0;
};

FeedResult feedPulses(FixedTempoEstimator &e, size_t frames, size_t period, size_t step = kStep)
{
    std::vector<float> spectrum(kBlock + 2, 0.f);
    const float *ptr = spectrum.data();
    FeedResult r;
    for (size_t i = 0; i < frames; ++i) {
        // Index 2 is the real part of bin 1, as bins are stored in real and imaginary pairs from
        // bin 0. Period 345 raises frames 0, 345, 690 and so on; a period above the frame count
        // leaves only frame 0.
        spectrum[2] = (i % period == 0) ? 10.f : 0.f;
        auto fs = e.process(&ptr, RealTime::frame2RealTime(long(i * step), unsigned(kRate)));
        if (!fs.empty() && r.call == 0) {
            r.features = fs;
            r.call = i + 1;
        }
    }
    return r;
}

std::vector<float> candidatesOf(const Vamp::Plugin::FeatureSet &fs)
{
    auto it = fs.find(CandidatesOutput);
    return it == fs.end() || it->second.empty() ? std::vector<float>{} : it->second[0].values;
}

} // namespace

TEST(FixedTempoEstimator, DescribesItself)
{
    FixedTempoEstimator e(kRate);
    EXPECT_EQ(e.getIdentifier(), "tempo");
    EXPECT_EQ(e.getPluginVersion(), 1);
    EXPECT_EQ(e.getType(), "Feature Extraction Plugin");
    EXPECT_EQ(e.getInputDomain(), Vamp::Plugin::FrequencyDomain);
    EXPECT_EQ(e.getPreferredBlockSize(), 256u);
    EXPECT_EQ(e.getPreferredStepSize(), 64u);

    const auto params = e.getParameterDescriptors();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[2].identifier, "maxlen");
    EXPECT_EQ(params[2].unit, "bpm");
    EXPECT_EQ(params[2].minValue, 2.f);
    EXPECT_EQ(params[2].maxValue, 40.f);

    const auto outputs = e.getOutputDescriptors();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[TempoOutput].identifier, "tempo");
    EXPECT_TRUE(outputs[TempoOutput].hasFixedBinCount);
    EXPECT_EQ(outputs[TempoOutput].binCount, 1u);
    EXPECT_EQ(outputs[CandidatesOutput].identifier, "candidates");
    EXPECT_FALSE(outputs[CandidatesOutput].hasFixedBinCount);
    for (const auto &o : outputs) {
        EXPECT_EQ(o.sampleType, Vamp::Plugin::OutputDescriptor::VariableSampleRate);
        EXPECT_EQ(o.sampleRate, kRate);
        EXPECT_TRUE(o.hasDuration);
    }
}

TEST(FixedTempoEstimator, InitialiseTakesOneChannelAndSizesTheDetectionFunction)
{
    for (size_t channels : {0, 2}) {
        FixedTempoEstimator e(kRate);
        EXPECT_FALSE(e.initialise(channels, kStep, kBlock)) << channels;
    }
    FixedTempoEstimator e(kRate);
    ASSERT_TRUE(e.initialise(1, kStep, kBlock));
    // 6890 is ten seconds: 441000 / 64 = 6890.6, cut to a whole number. The two seconds below give
    // 88200 / 64 = 1378.1, cut to 1378.
    EXPECT_EQ(e.getDetectionLength(), 6890u);

    FixedTempoEstimator shortRun(kRate);
    shortRun.setParameter("maxlen", 2.f);
    ASSERT_TRUE(shortRun.initialise(1, kStep, kBlock));
    EXPECT_EQ(shortRun.getDetectionLength(), 1378u);

    EXPECT_FALSE(FixedTempoEstimator(0.f).initialise(1, kStep, kBlock));
    EXPECT_FALSE(FixedTempoEstimator(kRate).initialise(1, 0, kBlock));
}

TEST(FixedTempoEstimator, PulseTrainOf345FramesGives119Point8OnThe6891stCall)
{
    FixedTempoEstimator e(kRate);
    ASSERT_TRUE(e.initialise(1, kStep, kBlock));
    // The result is due on call 6891, one past the 6890 detection values; 6900 frames run beyond
    // it.
    const FeedResult r = feedPulses(e, 6900, 345);
    EXPECT_EQ(r.call, 6891u);

    ASSERT_EQ(r.features.count(TempoOutput), 1u);
    const auto &tempo = r.features.at(TempoOutput).at(0);
    ASSERT_EQ(tempo.values.size(), 1u);
    // One lag either way moves the tempo by about 0.35 bpm here, so 0.5 allows an error of one lag
    // but not two.
    EXPECT_NEAR(tempo.values[0], lagTempo(345), 0.5);
    EXPECT_EQ(tempo.label, "119.8 bpm");
    EXPECT_TRUE(tempo.hasTimestamp);
    EXPECT_EQ(tempo.timestamp, RealTime::zeroTime);
    EXPECT_TRUE(tempo.hasDuration);
    EXPECT_EQ(tempo.duration, RealTime::frame2RealTime(6890 * 64, 44100));

    const auto candidates = candidatesOf(r.features);
    ASSERT_FALSE(candidates.empty());
    EXPECT_LE(candidates.size(), 10u);
    EXPECT_EQ(candidates[0], tempo.values[0]);
    EXPECT_TRUE(r.features.at(CandidatesOutput).at(0).label.empty());

    EXPECT_TRUE(e.getRemainingFeatures().empty()) << "the result is produced once";
}

TEST(FixedTempoEstimator, OtherPeriodsAppearAmongTheCandidates)
{
    for (size_t period : {230, 300, 400, 600}) {
        FixedTempoEstimator e(kRate);
        ASSERT_TRUE(e.initialise(1, kStep, kBlock));
        const FeedResult r = feedPulses(e, 6891, period);
        const auto candidates = candidatesOf(r.features);
        // Membership is enough, because the weighting towards 130 bpm and the help from tempo
        // multiples may put another candidate first. The four periods stand for about 179.8,
        // 137.8, 103.4 and 68.9 bpm, all inside the searched 50 to 190.
        EXPECT_TRUE(vnatest::hasNear(candidates, lagTempo(double(period)), 0.5))
                << "period " << period << ", best " << (candidates.empty() ? 0.f : candidates[0]);
        for (float c : candidates) {
            EXPECT_GT(c, 45.f);
            EXPECT_LT(c, 200.f);
        }
    }
}

TEST(FixedTempoEstimator, TooLittleInputGivesNothingEnoughRunsAtTheEnd)
{
    FixedTempoEstimator few(kRate);
    ASSERT_TRUE(few.initialise(1, kStep, kBlock));
    // 500 frames last 500 * 64 / 44100 = 0.73 s, too short even for the flush; the 700 below last
    // 1.02 s. Neither fills the 6890 values, so feeding itself returns nothing.
    EXPECT_EQ(feedPulses(few, 500, 230).call, 0u);
    EXPECT_TRUE(few.getRemainingFeatures().empty());

    FixedTempoEstimator enough(kRate); // 700 frames: more than a second's worth
    ASSERT_TRUE(enough.initialise(1, kStep, kBlock));
    EXPECT_EQ(feedPulses(enough, 700, 230).call, 0u);
    const auto fs = enough.getRemainingFeatures();
    EXPECT_TRUE(vnatest::hasNear(candidatesOf(fs), lagTempo(230), 0.5));
    EXPECT_TRUE(enough.getRemainingFeatures().empty());
}

TEST(FixedTempoEstimator, AperiodicDetectionFunctionHasNoCandidates)
{
    FixedTempoEstimator e(kRate);
    ASSERT_TRUE(e.initialise(1, kStep, kBlock));
    EXPECT_EQ(feedPulses(e, 6891, 1u << 30).call, 0u) << "one pulse at frame 0, then silence";
    EXPECT_TRUE(e.getRemainingFeatures().empty());
}

TEST(FixedTempoEstimator, ParametersAreStoredClampedAndOnlyMaxlenMatters)
{
    FixedTempoEstimator e(kRate);
    EXPECT_EQ(e.getParameter("other"), 0.f);
    e.setParameter("other", 5.f);
    EXPECT_EQ(e.getParameter("other"), 0.f);

    struct Case
    {
        const char *id;
        float set, expected;
    } cases[] = {
            {"maxlen", -1.f, 2.f},
            {"maxlen", 100.f, 40.f},
            {"min", 0.f, 10.f},
            {"max", 1000.f, 360.f},
            {"min", 100.f, 100.f},
            {"max", 110.f, 110.f},
            {"maxlen", std::numeric_limits<float>::quiet_NaN(), 40.f},
    };
    // The cases share one estimator and run in order: the NaN case expects 40 because the 100
    // before it was clamped to 40, and the detection length below (1764000 / 64 = 27562.5, cut to
    // 27562) depends on that too.
    for (const Case &c : cases) {
        e.setParameter(c.id, c.set); // a NaN is ignored: "maxlen" stays 40
        EXPECT_EQ(e.getParameter(c.id), c.expected) << c.id << " " << c.set;
    }
    ASSERT_TRUE(e.initialise(1, kStep, kBlock));
    EXPECT_EQ(e.getDetectionLength(), 27562u) << "maxlen clamped to 40 s";

    // "min" 100 and "max" 110 do not narrow the search.
    FixedTempoEstimator plain(kRate), narrowed(kRate);
    narrowed.setParameter("min", 100.f);
    narrowed.setParameter("max", 110.f);
    ASSERT_TRUE(plain.initialise(1, kStep, kBlock));
    ASSERT_TRUE(narrowed.initialise(1, kStep, kBlock));
    // A period of 345 is 119.8 bpm, outside 100 to 110, so the lists would differ if the limits
    // were applied.
    EXPECT_EQ(candidatesOf(feedPulses(plain, 6891, 345).features),
              candidatesOf(feedPulses(narrowed, 6891, 345).features));
}

TEST(FixedTempoEstimator, MisuseIsHarmless)
{
    // Before initialise: nothing, and no division by the zero step.
    FixedTempoEstimator fresh(kRate);
    EXPECT_TRUE(fresh.getRemainingFeatures().empty());
    std::vector<float> spectrum(kBlock + 2, 1.f);
    const float *ptr = spectrum.data();
    EXPECT_TRUE(fresh.process(&ptr, RealTime::zeroTime).empty());
    fresh.reset();

    // A step so long that the fastest searched lag is 0.
    FixedTempoEstimator longStep(kRate);
    // A step lasts 16384 / 44100 = 0.37 s, longer than the 0.32 s beat of 190 bpm, so that lag
    // rounds down to 0. Nothing is asserted about the result; the case passes by running to its
    // end.
    ASSERT_TRUE(longStep.initialise(1, 16384, kBlock));
    feedPulses(longStep, 40, 3, 16384);
    longStep.getRemainingFeatures();

    // A second initialise starts afresh; reset clears the result so that a re-run is its own.
    FixedTempoEstimator again(kRate);
    ASSERT_TRUE(again.initialise(1, kStep, kBlock));
    feedPulses(again, 3000, 345);
    // The 3000 frames are too few for a result; were they kept, the next one would come after 3891
    // more frames instead of 6891.
    ASSERT_TRUE(again.initialise(1, kStep, kBlock));
    const auto first = candidatesOf(feedPulses(again, 6891, 345).features);
    again.reset();
    const auto second = candidatesOf(feedPulses(again, 6891, 400).features);

    FixedTempoEstimator reference(kRate);
    ASSERT_TRUE(reference.initialise(1, kStep, kBlock));
    EXPECT_EQ(second, candidatesOf(feedPulses(reference, 6891, 400).features));
    // Also shows that the second list is not the first one left over from before reset().
    EXPECT_NE(first, second);
}

TEST(Autocorrelation, MatchesTheDirectSum)
{
    for (size_t n : {size_t(7), size_t(1000), size_t(6890)}) {
        const auto df = vnatest::noise(n, 3, 1.f);
        std::vector<float> positive(n);
        for (size_t i = 0; i < n; ++i) {
            // Without cancelling signs the sums stay well above zero, which keeps a tolerance
            // relative to the direct value meaningful.
            positive[i] = std::fabs(df[i]) * 1000.f; // detection values are non-negative
        }
        const size_t lags = n / 2;
        std::vector<float> fast(lags);
        Halvorn::autocorrelate(positive.data(), n, lags, fast.data());
        for (size_t lag = 0; lag < lags; ++lag) {
            double sum = 0.0;
            for (size_t j = lag; j < n; ++j) {
                sum += double(positive[j]) * double(positive[j - lag]);
            }
            // lag stays below n / 2, so the divisor is never zero: for n = 7 the last lag is 2 and
            // 7 - 2 - 1 = 4.
            const double direct = sum / double(n - lag - 1);
            ASSERT_NEAR(fast[lag], direct, 1e-5 * direct) << n << " lag " << lag;
        }
    }
}
