/*
 * Checks the parts of the audio library that can be tested without opening a device: the gain
 * calculation, the routing of log lines, and the factory's names and refusals. The factory fails
 * in two ways, and both are pinned down: a null source throws, while an unknown driver name
 * returns null and fills the error string. The log callback is process-wide state, so a test that
 * installs one has to remove it before its local callback object goes away.
 */
#include "AudioFactory.h"
#include "AudioIOLog.h"
#include "Gains.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zelvane;

TEST(Gains, BalanceAttenuatesTheOtherSide)
{
    struct Case
    {
        float gain, balance;
        size_t channels;
        std::vector<float> expected;
    };
    // Balance scales down only the side it leans away from: at gain 1 and balance 0.5, left
    // becomes 1 * (1 - 0.5) = 0.5 and right stays 1. A single channel ignores balance, a third
    // channel keeps the plain gain, and zero channels give an empty vector.
    const Case cases[] = {
            {1.f, -0.5f, 2, {1.f, 0.5f}}, {1.f, 0.5f, 2, {0.5f, 1.f}},
            {0.8f, -1.f, 1, {0.8f}},      {1.f, 0.25f, 3, {0.75f, 1.f, 1.f}},
            {0.5f, 0.f, 2, {0.5f, 0.5f}}, {1.f, 0.5f, 0, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Gains::gainsFor(c.gain, c.balance, c.channels), c.expected)
                << "gain " << c.gain << " balance " << c.balance << " channels " << c.channels;
    }
}

TEST(DeviceLog, GoesToTheCallbackOrElseToStandardError)
{
    testing::internal::CaptureStderr();
    Log::log("before");
    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);
    Log::log("during");
    AudioFactory::installLogCallback(nullptr);
    Log::log("after");
    // The exact match also proves that "during" did not reach standard error while the callback
    // was installed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "before\nafter\n");
    EXPECT_EQ(callback.messages, std::vector<std::string>{"during"});
}

TEST(AudioFactory, NamesAndDescriptions)
{
    // Vector equality makes the order part of the check.
    EXPECT_EQ(AudioFactory::getImplementationList(),
              (std::vector<std::string>{"pulse", "port", "jack"}));
    EXPECT_EQ(AudioFactory::getImplementationDescription(""), "(auto)");
    EXPECT_EQ(AudioFactory::getImplementationDescription("jack"), "JACK Audio Connection Kit");
    EXPECT_EQ(AudioFactory::getImplementationDescription("pulse"), "PulseAudio Server");
    EXPECT_EQ(AudioFactory::getImplementationDescription("port"), "PortAudio Driver");
    EXPECT_EQ(AudioFactory::getImplementationDescription("alsa"), "(unknown)");
    EXPECT_EQ(AudioFactory::getPlaybackDeviceNames("jack"),
              (std::vector<std::string>{"Default Connection", "No Connection"}));
    EXPECT_EQ(AudioFactory::getPlaybackDeviceNames("pulse"),
              std::vector<std::string>{"Default Device"});
    EXPECT_TRUE(AudioFactory::getPlaybackDeviceNames("").empty());
    EXPECT_TRUE(AudioFactory::getPlaybackDeviceNames("alsa").empty());
}

TEST(AudioFactory, RefusesANullSource)
{
    std::string error;
    try {
        AudioFactory::createCallbackPlayTarget(nullptr, {}, error);
        // Reached only when the call returns normally, which would otherwise let the test pass.
        FAIL() << "no exception";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "ApplicationPlaybackSource must be provided");
    }
}

TEST(AudioFactory, UnknownImplementationIsNotCompiledIn)
{
    zvtest::ToneSource source(44100, 2);
    // A non-empty start value shows that the factory overwrites the string.
    std::string error = "unchanged";
    testing::internal::CaptureStderr();
    SystemPlaybackTarget *target
            = AudioFactory::createCallbackPlayTarget(&source, {"alsa", "", ""}, error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: AudioFactory::createIO: No suitable implementation available\n");
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(error, "Requested audio driver is not compiled in");
    // The refusal must come before any audio is pulled from the source.
    EXPECT_EQ(source.m_pulls, 0);
}
