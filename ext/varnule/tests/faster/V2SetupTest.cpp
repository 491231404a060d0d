// Sizing, configuration and live option handling of the faster engine.
#include "V2Harness.h"

#include "faster/V2Stretcher.h"

#include <gtest/gtest.h>

using namespace v2test;
using Varnule::V2Stretcher;
using V = Varnule::VarnuleStretcher;

namespace {

// The real-time base configuration for most tests here. It includes the steady-pitch bit, so a
// test that picks another pitch option has to mask that bit out of the expected value.
constexpr int RT = V::OptionRealTimeMode | V::OptionIgnoredFlag | V::OptionPitchSteady;

struct SizeCase
{
    size_t rate;
    int options;
    double ratio, pitch;
    // Expected results. The base size answers to rate and window options alone, while the
    // transform may outgrow it: at ratio 0.25 and pitch 0.5 the base stays 2048 and the transform
    // becomes 4096.
    size_t base, fft, increment;
};

} // namespace

// With the grown window, an input hop of 896 at combined ratio 0.125 gives an output hop of 112,
// clear of the limit of 64.
TEST(V2Setup, SizesFollowRateWindowRatioAndPitch)
{
    const SizeCase cases[] = {
            {44100, RT, 1.0, 1.0, 2048, 2048, 512},
            {44100, RT, 2.0, 1.0, 2048, 2048, 128},
            {44100, RT, 0.5, 1.0, 2048, 2048, 341},
            {48000, RT, 1.0, 1.0, 2048, 2048, 512},
            {96000, RT, 1.0, 1.0, 4096, 4096, 1024},
            {22050, RT, 1.0, 1.0, 1024, 1024, 256},
            {44100, RT | V::OptionWindowShort, 1.0, 1.0, 1024, 1024, 256},
            {44100, RT | V::OptionWindowLong, 1.0, 1.0, 4096, 4096, 512},
            {44100, RT | V::OptionWindowShort | V::OptionWindowLong, 1.0, 1.0, 2048, 2048, 512},
            // combined ratio 0.125: the output hop would fall below 64, so the window grows
            {44100, RT, 0.25, 0.5, 2048, 4096, 896},
            // offline sizing
            {44100, V::OptionWorkersOff, 1.0, 1.0, 2048, 2048, 341},
    };
    // One sink serves the whole table. Exactly one row sets both the short and the long window
    // bit, so the count of one after the loop also shows that no other row raised that warning.
    auto sink = std::make_shared<CapturingLogger>();
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.rate << " options " << std::hex << k.options << std::dec << " ratio "
                     << k.ratio << " pitch " << k.pitch);
        V2Stretcher s(k.rate, 2, k.options, k.ratio, k.pitch, makeLog(sink, 0));
        EXPECT_EQ(s.getBaseFftSize(), k.base);
        EXPECT_EQ(s.getFftSize(), k.fft);
        // No row asks for doubled windows, so both windows must be as long as the transform.
        EXPECT_EQ(s.getAnalysisWindowSize(), k.fft);
        EXPECT_EQ(s.getSynthesisWindowSize(), k.fft);
        EXPECT_EQ(s.getInputIncrement(), k.increment);
        // Holds for each row, because a row is either real time or has workers switched off.
        EXPECT_FALSE(s.isThreaded());
        // Every real-time channel gets a resampler, even at pitch 1 with the steady-pitch bit.
        EXPECT_EQ(s.hasResampler(1), bool(k.options & V::OptionRealTimeMode));
    }
    EXPECT_EQ(sink->count("V2Stretcher::V2Stretcher: Cannot specify OptionWindowLong and "
                          "OptionWindowShort together; falling back to OptionWindowStandard"),
              1);
}

// The doubled option lengthens only the windows: 4096 samples are used with a transform that stays
// at 2048.
TEST(V2Setup, DoubledWindowsFoldIntoTheTransform)
{
    auto sink = std::make_shared<CapturingLogger>();
    V2Stretcher s(44100, 1, RT | V::OptionWindowDoubled, 1.0, 1.0, makeLog(sink, 0));
    EXPECT_EQ(s.getFftSize(), 2048u);
    EXPECT_EQ(s.getAnalysisWindowSize(), 4096u);
    EXPECT_EQ(s.getSynthesisWindowSize(), 4096u);
}

// A zero or negative value is replaced by 1.0, not by a nearby small number, so the input hop must
// equal the 512 of the unity row in the size table.
TEST(V2Setup, InvalidRatiosAreCorrectedAndExtremeOnesClampedOnce)
{
    auto sink = std::make_shared<CapturingLogger>();
    V2Stretcher s(44100, 1, RT, 0.0, -2.0, makeLog(sink, 0));
    EXPECT_EQ(s.getTimeRatio(), 1.0);
    EXPECT_EQ(s.getPitchScale(), 1.0);
    EXPECT_EQ(s.getInputIncrement(), 512u);
    EXPECT_EQ(sink->count("WARNING: Time ratio must be greater than zero!"), 1);
    EXPECT_EQ(sink->count("WARNING: Pitch scale must be greater than zero!"), 1);

    // A ratio of 5000 would ask for gigabytes of output ring: it is clamped, and said once.
    s.setTimeRatio(5000.0);
    // A second, different value beyond the range must leave the warning count at one.
    s.setTimeRatio(6000.0);
    EXPECT_EQ(sink->count("WARNING: V2Stretcher: ratio beyond the supported range"), 1);
    // The limits are checked as bounds, not exact sizes, so the clamp point can move as long as
    // the ring and the transform stay bounded.
    EXPECT_LE(s.getOutputRingSize(), V2Stretcher::maxOutputRingSize);
    // Dividing a hop by a ratio in the thousands would round it down to zero, and a hop of zero
    // would never advance through the input.
    EXPECT_GE(s.getInputIncrement(), 1u);
    EXPECT_LE(s.getFftSize(), 8192u);
    // The opposite extreme pushes towards longer windows to keep the output hop up, hence the
    // higher limit on the transform.
    s.setTimeRatio(1e-6);
    EXPECT_LE(s.getFftSize(), 16384u);
}

TEST(V2Setup, UnchangedValuesDoNotReconfigure)
{
    auto sink = std::make_shared<CapturingLogger>();
    // The log is made with 1 here, where the other tests pass 0, because this test counts the
    // reconfigure messages.
    V2Stretcher s(44100, 2, RT, 1.5, 1.0, makeLog(sink, 1));
    // Drops what construction logged, so that the emptiness check below concerns the four setters
    // alone.
    sink->clear();
    s.setTimeRatio(1.5);
    s.setPitchScale(1.0);
    s.setPitchOption(V::OptionPitchSteady);
    s.setMaxProcessSize(256);
    EXPECT_TRUE(sink->messages().empty());

    // A reset goes through reconfiguration even when no value has changed, and has to find nothing
    // to do and keep both ratio and hop.
    s.reset();
    EXPECT_EQ(sink->count("reconfigure: nothing changed"), 1);
    EXPECT_EQ(s.getTimeRatio(), 1.5);
    // 170 input frames at ratio 1.5 make 255 output frames, just under 256.
    EXPECT_EQ(s.getInputIncrement(), 170u);

    s.setTimeRatio(2.0);
    EXPECT_EQ(sink->count("reconfigure: at least one parameter changed"), 1);
}

// Each setter may replace only the bits of its own group. The full option word is compared each
// time, so a setter that disturbed another group would fail.
TEST(V2Setup, LiveOptionsInRealTime)
{
    auto sink = std::make_shared<CapturingLogger>();
    V2Stretcher s(44100, 1, RT, 1.0, 1.0, makeLog(sink, 0));
    s.setTransientsOption(V::OptionTransientsOff);
    s.setPhaseOption(V::OptionPhaseUnlaminated);
    s.setDetectorOption(V::OptionDetectorSoftOnset);
    EXPECT_EQ(s.getOptions(),
              RT | V::OptionTransientsOff | V::OptionPhaseUnlaminated | V::OptionDetectorSoftOnset);
    EXPECT_EQ(s.getDetectorType(), 2);
    s.setTransientsOption(V::OptionTransientsBandLimited);
    // Zero is a valid choice, the default of the group: it clears the unlaminated bit, and the
    // next line likewise returns the detector from type 2 to type 1.
    s.setPhaseOption(0);
    s.setDetectorOption(0);
    EXPECT_EQ(s.getOptions(), RT | V::OptionTransientsBandLimited);
    EXPECT_EQ(s.getDetectorType(), 1);
    s.setPitchOption(V::OptionPitchFavourQuality);
    EXPECT_EQ(s.getOptions(),
              (RT & ~V::OptionPitchSteady) | V::OptionTransientsBandLimited
                      | V::OptionPitchFavourQuality);
    // In real time these changes are all permitted, so no refusal may have been logged.
    EXPECT_TRUE(sink->messages().empty());
}

TEST(V2Setup, OfflineRefusesRealTimeOnlyOptions)
{
    auto sink = std::make_shared<CapturingLogger>();
    // Without the real-time bit the engine runs offline.
    const int options = V::OptionWorkersOff;
    V2Stretcher s(44100, 2, options, 1.0, 1.0, makeLog(sink, 0));
    s.setTransientsOption(V::OptionTransientsOff);
    s.setDetectorOption(V::OptionDetectorSoftOnset);
    s.setPitchOption(V::OptionPitchSteady);
    EXPECT_EQ(s.getOptions(), options);
    EXPECT_EQ(sink->count("V2Stretcher::setTransientsOption: Not permissible in non-realtime mode"),
              1);
    EXPECT_EQ(sink->count("V2Stretcher::setDetectorOption: Not permissible in non-realtime mode"),
              1);
    EXPECT_EQ(sink->count("V2Stretcher::setPitchOption: Pitch option is not used in non-RT mode"),
              1);
    // The phase option is the exception among these setters and is accepted offline too.
    s.setPhaseOption(V::OptionPhaseUnlaminated);
    EXPECT_EQ(s.getOptions(), options | V::OptionPhaseUnlaminated);

    // Ratio and pitch changes are refused only while processing.
    s.setTimeRatio(2.0);
    EXPECT_EQ(s.getTimeRatio(), 2.0);
    std::vector<float> block(256, 0.f);
    const float *in[2] = {block.data(), block.data()};
    // The block is not final, so the engine is left in the middle of processing, the state in
    // which the next two setters must be refused. Its silent content does not matter.
    s.process(in, 256, false);
    s.setTimeRatio(1.5);
    s.setPitchScale(1.5);
    EXPECT_EQ(s.getTimeRatio(), 2.0);
    EXPECT_EQ(s.getPitchScale(), 1.0);
    EXPECT_EQ(sink->count("V2Stretcher::setTimeRatio: Cannot set ratio while studying or "
                          "processing in non-RT mode"),
              1);
    EXPECT_EQ(sink->count("V2Stretcher::setPitchScale: Cannot set ratio while studying or "
                          "processing in non-RT mode"),
              1);
}

// Threads need all three conditions together: offline mode, more than one channel and workers
// allowed. The first three cases each break one of them, and the last meets them all.
TEST(V2Setup, ThreadingFollowsModeAndWorkerOptions)
{
    auto sink = std::make_shared<CapturingLogger>();
    EXPECT_FALSE(V2Stretcher(44100, 2, RT | V::OptionWorkersAlways, 1, 1, makeLog(sink, 0))
                         .isThreaded());
    EXPECT_FALSE(
            V2Stretcher(44100, 1, V::OptionWorkersAlways, 1, 1, makeLog(sink, 0)).isThreaded());
    EXPECT_FALSE(V2Stretcher(44100, 2, V::OptionWorkersOff, 1, 1, makeLog(sink, 0)).isThreaded());
    EXPECT_TRUE(V2Stretcher(44100, 2, V::OptionWorkersAlways, 1, 1, makeLog(sink, 0)).isThreaded());
}
