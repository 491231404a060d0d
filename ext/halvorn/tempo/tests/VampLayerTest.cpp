/*
 * Tests the layers between host audio and a plugin: time arithmetic, reblocking and channel
 * mixing. RealTime is checked first because the buffering test computes its expected timestamps
 * with it. In the adapter tests a RecordingPlugin logs the sizes and samples it is given, so each
 * adapter is judged by what arrives at the plugin as well as by the features it returns.
 */
#include <numeric>

#include <gtest/gtest.h>

#include "FakePlugin.h"
#include "vamp/PluginBufferingAdapter.h"
#include "vamp/PluginChannelAdapter.h"
#include "vamp/RealTime.h"

using tempotest::RecordingPlugin;
using Vamp::RealTime;
using Vamp::HostExt::PluginBufferingAdapter;
using Vamp::HostExt::PluginChannelAdapter;

TEST(RealTime, FrameConversionRoundsToNearestAndRoundTrips)
{
    struct Case
    {
        long frame;
        unsigned rate;
        int sec, nsec;
    } cases[] = {
            {0, 44100, 0, 0},
            {128, 44100, 0, 2902494},     // 2902494.33 ns
            {44100 + 1, 44100, 1, 22676}, // 22675.7 ns rounds up
            {-128, 44100, 0, -2902494},   // negative frames mirror positive ones
            {48000 * 100, 48000, 100, 0},
            {12345, 0, 0, 0}, // no rate: zero time rather than a division by 0
    };
    // The way back has to round as well: 2902494 ns at 44100 Hz is about 127.99999 frames, which
    // truncation would turn into 127.
    for (const Case &c : cases) {
        const RealTime t = RealTime::frame2RealTime(c.frame, c.rate);
        EXPECT_EQ(t.sec, c.sec) << c.frame;
        EXPECT_EQ(t.nsec, c.nsec) << c.frame;
        // With a rate of 0 the frame number is lost in the zero time, so there is nothing to
        // convert back.
        if (c.rate > 0) {
            EXPECT_EQ(RealTime::realTime2Frame(t, c.rate), c.frame);
        }
    }
}

TEST(RealTime, ArithmeticKeepsFieldsNormalisedAndSigned)
{
    EXPECT_EQ(RealTime(1, 999999999) + RealTime(0, 2), RealTime(2, 1));
    // 5 ns minus 1 s is -0.999999995 s. The seconds field is 0 and cannot carry a sign, so nsec
    // holds it, and both the comparison and toString have to take it from there.
    const RealTime d = RealTime(0, 5) - RealTime(1, 0);
    EXPECT_EQ(d.sec, 0);
    EXPECT_EQ(d.nsec, -999999995);
    // Surplus nanoseconds carry into the seconds on construction, so equal times have equal
    // fields.
    EXPECT_EQ(RealTime(1, 1500000000), RealTime(2, 500000000));
    EXPECT_LT(d, RealTime::zeroTime);
    EXPECT_EQ(d.toString(), "-0.999999995");
    EXPECT_EQ(RealTime(3, 250000000).toString(), "3.250000000");
}

namespace {
// Each sample's value is its own frame number plus the starting value, so a block's first sample
// tells where in the input it was cut.
std::vector<float> ramp(size_t n, float from)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}
} // namespace

TEST(PluginBufferingAdapter, ReblocksAtPluginSizesAndFlushesPaddedTail)
{
    RecordingPlugin::Log log;
    {
        PluginBufferingAdapter adapter(new RecordingPlugin(log, Vamp::Plugin::TimeDomain, 256, 64));
        // This refusal comes before any state is stored or the plugin is initialised, so the same
        // adapter can be initialised properly on the next line.
        EXPECT_FALSE(adapter.initialise(1, 128, 256)) << "host step must equal host block";
        ASSERT_TRUE(adapter.initialise(1, 100, 100));
        // The plugin gets its own preferred sizes, not the host's 100.
        EXPECT_EQ(log.step, 64u);
        EXPECT_EQ(log.block, 256u);

        // 3 host blocks of 100 frames: 300 frames hold one whole plugin block, at frame 0.
        const std::vector<float> audio = ramp(300, 0.f);
        const RealTime start(5, 0);
        size_t featuresDuringFeed = 0;
        for (int b = 0; b < 3; ++b) {
            const float *ptr = audio.data() + b * 100;
            // Only the first timestamp matters to the adapter; later block times are counted from
            // it in plugin steps.
            const auto fs = adapter.process(&ptr, start + RealTime::frame2RealTime(b * 100, 44100));
            if (fs.count(0)) {
                featuresDuringFeed += fs.at(0).size();
            }
        }
        EXPECT_EQ(featuresDuringFeed, 1u);
        ASSERT_EQ(log.inputs.size(), 1u);

        // The flush runs the blocks starting at 64, 128, 192 and 256 (all before frame 300), padded
        // with silence, and returns their features together with the plugin's own remainder.
        const auto rest = adapter.getRemainingFeatures();
        ASSERT_EQ(log.inputs.size(), 5u);
        ASSERT_TRUE(rest.count(0));
        EXPECT_EQ(rest.at(0).size(), 4u);
        EXPECT_EQ(rest.at(0).back().values[0], 4.f);
        ASSERT_TRUE(rest.count(1));
        EXPECT_EQ(rest.at(1).front().values[0], -1.f);
        EXPECT_TRUE(adapter.getRemainingFeatures().empty()) << "flushes once";

        // The loop covers the block run during feeding and the four from the flush, so start
        // positions and timestamps must continue across that boundary without a gap or repeat.
        for (size_t k = 0; k < log.inputs.size(); ++k) {
            const auto &samples = log.inputs[k][0];
            EXPECT_EQ(samples[0], float(k * 64)) << k;
            EXPECT_EQ(log.timestamps[k], start + RealTime::frame2RealTime(long(k * 64), 44100));
        }
        const auto &last = log.inputs[4][0]; // starts at frame 256: 44 real frames, then zeros
        EXPECT_EQ(last[43], 299.f);
        EXPECT_EQ(last[44], 0.f);
        EXPECT_EQ(last[255], 0.f);
    }
    EXPECT_TRUE(log.deleted) << "the adapter owns the plugin";
}

TEST(PluginChannelAdapter, MixesDownToMeanForMonoPluginAndPassesMatchingCounts)
{
    // Channels alternate sample by sample: the left channel is 1, 2 and the right is 3, -2.
    const std::vector<float> interleaved = {1.f, 3.f, 2.f, -2.f}; // two stereo frames
    {
        RecordingPlugin::Log log;
        PluginChannelAdapter adapter(new RecordingPlugin(log, Vamp::Plugin::TimeDomain, 2, 2));
        ASSERT_TRUE(adapter.initialise(2, 2, 2));
        EXPECT_EQ(log.channels, 1u);
        adapter.processInterleaved(interleaved.data(), RealTime::zeroTime);
        ASSERT_EQ(log.inputs.size(), 1u);
        // The means are (1 + 3) / 2 = 2 and (2 - 2) / 2 = 0; a plain sum would give 4 and 0.
        EXPECT_EQ(log.inputs[0][0], (std::vector<float>{2.f, 0.f}));
    }
    {
        RecordingPlugin::Log log;
        PluginChannelAdapter adapter(new RecordingPlugin(log, Vamp::Plugin::TimeDomain, 2, 2, 2));
        ASSERT_TRUE(adapter.initialise(2, 2, 2));
        EXPECT_EQ(log.channels, 2u);
        adapter.processInterleaved(interleaved.data(), RealTime::zeroTime);
        // With matching counts the samples are only separated by channel, not mixed.
        EXPECT_EQ(log.inputs[0][0], (std::vector<float>{1.f, 2.f}));
        EXPECT_EQ(log.inputs[0][1], (std::vector<float>{3.f, -2.f}));
    }
    {
        RecordingPlugin::Log log;
        PluginChannelAdapter adapter(new RecordingPlugin(log, Vamp::Plugin::TimeDomain, 2, 2));
        EXPECT_FALSE(adapter.initialise(0, 2, 2));
        // After a failed initialise, processing returns no features and does not reach the plugin.
        EXPECT_TRUE(adapter.processInterleaved(interleaved.data(), RealTime::zeroTime).empty());
        EXPECT_TRUE(log.inputs.empty());
    }
}
