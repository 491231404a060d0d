/*
 * Checks how the adapter lets a frequency-domain plugin be driven with time-domain blocks, and how
 * it leaves a time-domain plugin alone. RecordingPlugin writes what it receives into a Log owned
 * by the test, so the assertions look at the sizes, samples and timestamps that reach the wrapped
 * plugin. The first two tests cover block-size negotiation and its messages, the other two the
 * data path. Every log is declared before its adapter, so it is still alive when the adapter is
 * destroyed.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "FakePlugin.h"
#include "StreamCapture.h"
#include "tempo/FixedTempoEstimator.h"
#include "tempo/VampPluginInputDomainAdapter.h"

using Halvorn::VampPluginInputDomainAdapter;
using tempotest::RecordingPlugin;
using Vamp::RealTime;

namespace {
const std::string kWarn = "WARNING: VampPluginInputDomainAdapter::Impl::initialise: ";
const std::string kErr = "ERROR: VampPluginInputDomainAdapter::Impl::initialise: ";
} // namespace

TEST(VampPluginInputDomainAdapter, PreferredSizesArePowersOfTwoWithExactWarnings)
{
    // A preferred size of 0 gives 1024 without a warning, and 1 is raised to the minimum of 2.
    // Larger sizes go to the nearest power of two, with a tie going down: 768 lies 256 from both
    // 512 and 1024 and becomes 512. The plugin's preferred step is 0 in each case, so the step is
    // half the adjusted block.
    struct Case
    {
        size_t preferred, block, step;
        std::string warning;
    } cases[] = {
            {0, 1024, 512, ""},
            {1, 2, 1, kWarn + "blocksize < 2 not\nsupported, increasing from 1 to 2\n"},
            {2, 2, 1, ""},
            {256, 256, 128, ""},
            {1000, 1024, 512,
             kWarn
                     + "non-power-of-two\nblocksize 1000 not supported, using blocksize 1024 "
                       "instead\n"},
            {768, 512, 256,
             kWarn
                     + "non-power-of-two\nblocksize 768 not supported, using blocksize 512 "
                       "instead\n"},
            {1500, 1024, 512,
             kWarn
                     + "non-power-of-two\nblocksize 1500 not supported, using blocksize 1024 "
                       "instead\n"},
            {3000, 2048, 1024,
             kWarn
                     + "non-power-of-two\nblocksize 3000 not supported, using blocksize 2048 "
                       "instead\n"},
    };
    for (const Case &c : cases) {
        RecordingPlugin::Log log;
        VampPluginInputDomainAdapter adapter(
                new RecordingPlugin(log, Vamp::Plugin::FrequencyDomain, c.preferred, 0));
        vnatest::StreamCapture err;
        EXPECT_EQ(adapter.getPreferredBlockSize(), c.block) << c.preferred;
        EXPECT_EQ(err.text(), c.warning) << c.preferred;
        // Clearing leaves only the step query's output to compare, which shows that the warning is
        // printed again rather than once per adapter.
        err.clear();
        EXPECT_EQ(adapter.getPreferredStepSize(), c.step) << c.preferred;
        EXPECT_EQ(err.text(), c.warning) << "the step's computation warns as well";
        EXPECT_EQ(adapter.getInputDomain(), Vamp::Plugin::TimeDomain);
    }

    // The step is 64 rather than half of 256: halving is only the fallback for a plugin that names
    // no step.
    VampPluginInputDomainAdapter estimator(new Halvorn::FixedTempoEstimator(44100.f));
    EXPECT_EQ(estimator.getPreferredBlockSize(), 256u);
    EXPECT_EQ(estimator.getPreferredStepSize(), 64u);

    // In the time domain neither rule applies: 1000 is not rounded and a step of 0 stays 0.
    RecordingPlugin::Log log;
    VampPluginInputDomainAdapter timeDomain(
            new RecordingPlugin(log, Vamp::Plugin::TimeDomain, 1000, 0));
    EXPECT_EQ(timeDomain.getPreferredBlockSize(), 1000u);
    EXPECT_EQ(timeDomain.getPreferredStepSize(), 0u);
}

TEST(VampPluginInputDomainAdapter, UnsupportedBlockFailsBeforeThePluginIsInitialised)
{
    struct Case
    {
        size_t block;
        std::string error;
    } cases[] = {
            {300, kErr + "non-power-of-two\nblocksize 300 not supported\n"},
            {1, kErr + "blocksize < 2 not supported\n"},
    };
    for (const Case &c : cases) {
        RecordingPlugin::Log log;
        // The preference of 256 is valid, so the failure comes from the block passed to
        // initialise, which is refused rather than rounded.
        VampPluginInputDomainAdapter adapter(
                new RecordingPlugin(log, Vamp::Plugin::FrequencyDomain, 256, 64));
        vnatest::StreamCapture err;
        EXPECT_FALSE(adapter.initialise(1, 64, c.block));
        EXPECT_EQ(err.text(), c.error);
        EXPECT_FALSE(log.initialised);
    }
}

TEST(VampPluginInputDomainAdapter, DeliversCentredSpectraAtTheBlockCentre)
{
    RecordingPlugin::Log log;
    {
        VampPluginInputDomainAdapter adapter(
                new RecordingPlugin(log, Vamp::Plugin::FrequencyDomain, 256, 64, 2));
        ASSERT_TRUE(adapter.initialise(2, 64, 128)); // a second initialise reallocates
        ASSERT_TRUE(adapter.initialise(2, 64, 256));
        EXPECT_EQ(log.block, 256u);

        // Channel 0: constant ones; channel 1: an impulse at the block's centre.
        std::vector<float> ones(256, 1.f), pulse(256, 0.f);
        pulse[128] = 1.f;
        const float *in[] = {ones.data(), pulse.data()};
        const RealTime t(1, 0);
        adapter.process(in, t);

        ASSERT_EQ(log.inputs.size(), 1u);
        EXPECT_EQ(log.timestamps[0], t + RealTime::frame2RealTime(128, 44100));
        EXPECT_NEAR(log.timestamps[0].toDouble() - 1.0, 0.0029025, 1e-6);

        const auto &flat = log.inputs[0][0];
        // 129 bins from DC to Nyquist, each a real and an imaginary float, make 258 values.
        ASSERT_EQ(flat.size(), 258u);
        // A periodic Hann window of 256 points sums to exactly 128; the symmetric form would give
        // 127.5 and fail this tolerance.
        EXPECT_NEAR(flat[0], 128.f, 1e-3) << "the Hann window's sum";
        EXPECT_EQ(flat[1], 0.f);
        EXPECT_EQ(flat[257], 0.f);
        for (size_t i = 0; i <= 128; ++i) {
            EXPECT_NEAR(flat[2 * i + 1], 0.f, 1e-4) << "a symmetric frame has no sine part";
        }

        // The rotation brings sample 128 (window peak 1.0) to sample 0: a flat unit spectrum.
        const auto &impulse = log.inputs[0][1];
        // Without the rotation the real parts would alternate between 1 and -1 from bin to bin.
        for (size_t i = 0; i <= 128; ++i) {
            EXPECT_NEAR(impulse[2 * i], 1.f, 1e-4) << i;
            EXPECT_NEAR(impulse[2 * i + 1], 0.f, 1e-4) << i;
        }
    }
    // The adapter has left its scope by now, so this shows that it took the plugin with it.
    EXPECT_TRUE(log.deleted);
}

TEST(VampPluginInputDomainAdapter, TimeDomainPluginPassesThrough)
{
    RecordingPlugin::Log log;
    VampPluginInputDomainAdapter adapter(new RecordingPlugin(log, Vamp::Plugin::TimeDomain, 4, 4));
    ASSERT_TRUE(adapter.initialise(1, 4, 4));
    const std::vector<float> samples = {1.f, 2.f, 3.f, 4.f};
    const float *in = samples.data();
    adapter.process(&in, RealTime(2, 0));
    ASSERT_EQ(log.inputs.size(), 1u);
    EXPECT_EQ(log.inputs[0][0], samples);
    // The timestamp stays at the block's start, without the half-block shift that spectra get.
    EXPECT_EQ(log.timestamps[0], RealTime(2, 0));
}
