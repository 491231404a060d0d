#include "ResamplerWrapper.h"
#include "AudioFactory.h"
#include "TestSignals.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace zelvane;

namespace {

// A device's side of a pull: two channel buffers of n frames, prefilled with garbage.
struct Pull
{
    explicit Pull(int channels, int n)
        : data(size_t(channels), std::vector<float>(size_t(n), 9.f))
    {
        for (auto &c : data) {
            ptrs.push_back(c.data());
        }
    }
    std::vector<std::vector<float>> data;
    std::vector<float *> ptrs;
};

// A wrapper around source opened as a device at deviceRate with the given channel count would.
void openDevice(ResamplerWrapper &wrapper, int deviceRate, int channels)
{
    wrapper.setSystemPlaybackSampleRate(deviceRate);
    wrapper.setSystemPlaybackChannelCount(channels);
}

} // namespace

TEST(ResamplerWrapper, SilenceUntilTheSourceRateIsKnown)
{
    zvtest::ToneSource source(0, 0); // the application reports no preference until a file opens
    ResamplerWrapper wrapper(&source);
    openDevice(wrapper, 48000, 2);
    Pull pull(2, 512);
    EXPECT_EQ(wrapper.getSourceSamples(pull.ptrs.data(), 2, 512), 512);
    for (auto &c : pull.data) {
        for (float v : c) {
            ASSERT_EQ(v, 0.f);
        }
    }
    EXPECT_EQ(source.m_pulls, 0);
}

TEST(ResamplerWrapper, EqualRatesPassStraightThrough)
{
    zvtest::ToneSource source(44100, 2);
    source.m_shortBy = 12;
    ResamplerWrapper wrapper(&source);
    openDevice(wrapper, 44100, 2);
    Pull pull(2, 512);
    EXPECT_EQ(wrapper.getSourceSamples(pull.ptrs.data(), 2, 512), 500);
    EXPECT_EQ(source.m_lastRequest, 512);
    // the source is told the device plays at the source's own rate
    EXPECT_EQ(source.m_systemRate, 44100);
}

TEST(ResamplerWrapper, AsksForWhatTheRatioNeedsAndAlwaysFillsTheRequest)
{
    zvtest::ToneSource source(44100, 2);
    ResamplerWrapper wrapper(&source);
    openDevice(wrapper, 48000, 2);
    EXPECT_EQ(source.m_systemRate, 44100);
    Pull pull(2, 512);
    EXPECT_EQ(wrapper.getSourceSamples(pull.ptrs.data(), 2, 512), 512);
    EXPECT_EQ(source.m_firstRequest, int(std::lround(513 / (48000.0 / 44100.0))) + 1);
    // The converter's first call holds back the input its filter looks ahead into: what it
    // lacks is asked of the source again, so that the pull ends in sound, not in a gap.
    EXPECT_GT(source.m_pulls, 1);
    for (int i = 512 - 64; i < 512; ++i) {
        ASSERT_NE(pull.data[0][size_t(i)], 0.f) << "a gap at frame " << i;
    }
    source.m_shortBy = 400; // a source that falls short still yields full blocks
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(wrapper.getSourceSamples(pull.ptrs.data(), 2, 512), 512);
    }
}

TEST(ResamplerWrapper, ConvertsTonesFromCommonRatesWithoutClicks)
{
    for (int rate : {22050, 44100, 96000, 192000}) {
        SCOPED_TRACE(rate);
        zvtest::ToneSource source(rate, 2);
        ResamplerWrapper wrapper(&source);
        openDevice(wrapper, 48000, 2);
        std::vector<float> left, right;
        const int block = 441; // a block size that divides nothing evenly
        Pull pull(2, block);
        while (left.size() < 48000) {
            ASSERT_EQ(wrapper.getSourceSamples(pull.ptrs.data(), 2, block), block);
            left.insert(left.end(), pull.data[0].begin(), pull.data[0].end());
            right.insert(right.end(), pull.data[1].begin(), pull.data[1].end());
        }
        const size_t skip = 2048; // the converter's start-up transient
        const double f = vnatest::estimateFrequency(left.data() + skip, 32768, 48000.0, 440.0);
        EXPECT_NEAR(vnatest::cents(f, 440.0), 0.0, 2.0);
        EXPECT_NEAR(vnatest::rmsDb(left.data() + skip, 32768),
                    20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
        const double maxStep = 2 * vnatest::kPi * 440.0 * 0.5 / 48000.0;
        for (size_t i = skip; i < left.size(); ++i) {
            ASSERT_LT(std::fabs(left[i] - left[i - 1]), 1.1 * maxStep) << "at frame " << i;
            ASSERT_EQ(left[i], right[i]);
        }
        // the source was consumed at its own rate: 1 s of output took about 1 s of input
        EXPECT_NEAR(double(source.m_phase), double(left.size()) * rate / 48000.0, 0.01 * rate);
    }
}

TEST(ResamplerWrapper, LatencyIsConvertedToSourceFrames)
{
    zvtest::ToneSource source(0, 0);
    ResamplerWrapper wrapper(&source);
    openDevice(wrapper, 48000, 2);
    wrapper.setSystemPlaybackLatency(4800);
    EXPECT_EQ(source.m_latency, 4800);
    wrapper.changeApplicationSampleRate(44100);
    wrapper.setSystemPlaybackLatency(4800);
    EXPECT_EQ(source.m_latency, 4410);
}

TEST(ResamplerWrapper, ChannelNotificationsReachTheSourceEvenWhenUnchanged)
{
    zvtest::ToneSource source(44100, 0);
    ResamplerWrapper wrapper(&source);
    wrapper.setSystemPlaybackChannelCount(2);
    wrapper.setSystemPlaybackChannelCount(2);
    wrapper.setSystemPlaybackBlockSize(1024); // absorbed
    EXPECT_EQ(source.notes(), (std::vector<std::string>{"channels 2", "channels 2"}));
}

TEST(ResamplerWrapper, APullWithTheWrongChannelCountIsAProgrammingError)
{
    zvtest::ToneSource source(44100, 0);
    ResamplerWrapper wrapper(&source);
    openDevice(wrapper, 48000, 2);
    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);
    Pull pull(1, 256);
    try {
        wrapper.getSourceSamples(pull.ptrs.data(), 1, 256);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(),
                     "Different number of channels requested than ResamplerWrapper "
                     "declared");
    }
    AudioFactory::installLogCallback(nullptr);
    ASSERT_FALSE(callback.messages.empty());
    EXPECT_EQ(callback.messages.back(),
              "ERROR: ResamplerWrapper::getSourceSamples: nchannels = 1 but m_channels = 2");
}
