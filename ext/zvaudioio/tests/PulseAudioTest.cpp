/*
 * Tests PulseAudio playback by opening a target through AudioFactory and comparing two views of
 * it: what the ToneSource is told (pulls, peak levels, loss of the server) and what a
 * MonitorRecorder hears. The sound tests suspend the target first, set gain or balance, start the
 * recorder and only then resume, so that the recording holds one level throughout. Other tests
 * cover short and throwing pulls, a missing server, and a private server that is killed and
 * started again.
 */
#include "AudioFactory.h"
#include "AudioServices.h"
#include "PulseAudioIO.h"
#include "ResamplerWrapper.h"
#include "TestSignals.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

using namespace zelvane;
using zvtest::waitFor;

namespace {

// The RMS level of a sine with this peak: 0.4 gives about -10.97 dB and 0.5 about -9.03 dB.
double expectedRmsDb(double amplitude)
{
    return 20.0 * std::log10(amplitude / std::sqrt(2.0));
}

// Every 10 ms window of x is within tolerance of the level: no gaps, no dropouts.
void expectSteadyLevel(const std::vector<float> &x, double levelDb, double toleranceDb)
{
    // 480 frames are 10 ms at 48000 Hz. A shorter remainder at the end is not checked, and an
    // empty recording would pass without any check, so callers assert the length first.
    const size_t window = 480;
    for (size_t i = 0; i + window <= x.size(); i += window) {
        // A failed ASSERT returns from this helper only: it stops at the first bad window while
        // the calling test carries on.
        ASSERT_NEAR(vnatest::rmsDb(x.data() + i, window), levelDb, toleranceDb)
                << "window at frame " << i << " of " << x.size();
    }
}

// The caller owns the target and closes it by resetting the pointer. When the server cannot be
// reached the result is null and the reason is in error.
std::unique_ptr<SystemPlaybackTarget> openPulse(ApplicationPlaybackSource *source,
                                                std::string &error)
{
    return std::unique_ptr<SystemPlaybackTarget>(
            AudioFactory::createCallbackPlayTarget(source, {"pulse", "", ""}, error));
}

} // namespace

TEST(PulseAudio, PlaysAToneAtTheLevelGainAndBalanceGive)
{
    zvtest::ToneSource tone(44100, 0);
    tone.m_quietLatency = true;
    ResamplerWrapper wrapper(&tone);
    // The same rate as the source asks for, so the wrapper has no rate to convert here. The test
    // with the killed server uses 22050 instead.
    wrapper.changeApplicationSampleRate(44100);
    ApplicationPlaybackSource *source = &wrapper;
    std::string error;
    auto target = openPulse(source, error);
    ASSERT_TRUE(target) << error;
    EXPECT_TRUE(target->isTargetOK());
    EXPECT_TRUE(target->isTargetReady());
    // Suspended before gain and balance are set, so nothing at the old level gets into the
    // recording.
    target->suspend();
    target->setOutputGain(0.8f);
    target->setOutputBalance(-0.5f);
    EXPECT_EQ(tone.m_systemChannels, 2);
    EXPECT_EQ(tone.m_systemRate, 44100);

    zvtest::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitForData());
    target->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    target->suspend();
    const std::vector<float> left = recorder.channel(0);
    target.reset();
    EXPECT_EQ(tone.m_serverGone, 0) << "a close is not a server that went away";

    // peaks reported after gain and balance
    EXPECT_NEAR(tone.m_left, 0.4f, 0.004f);
    EXPECT_NEAR(tone.m_right, 0.2f, 0.002f);

    ASSERT_GT(left.size(), 48000u);
    const std::vector<float> active = zvtest::activePart(left, 0.05f, 12000);
    // More than 48000 frames also keeps the pitch window inside the data. With 48001 frames it
    // starts at 24000 - 16384 = 7616 and ends at 40384.
    ASSERT_GT(active.size(), 48000u) << "recorded " << left.size() << " frames";
    const double f = vnatest::estimateFrequency(active.data() + active.size() / 2 - 16384, 32768,
                                                48000.0, 440.0);
    EXPECT_NEAR(vnatest::cents(f, 440.0), 0.0, 2.0);
    expectSteadyLevel(active, expectedRmsDb(0.4), 0.5);
}

TEST(PulseAudio, BalanceReachesTheRightChannel)
{
    zvtest::ToneSource tone(44100, 0);
    tone.m_quietLatency = true;
    std::string error;
    auto target = openPulse(&tone, error);
    ASSERT_TRUE(target) << error;
    target->suspend();
    // The mirror of the test above: the right channel keeps its 0.5 and the left falls to 0.25.
    target->setOutputBalance(0.5f);
    zvtest::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitForData());
    target->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    target->suspend();
    const std::vector<float> right = zvtest::activePart(recorder.channel(1), 0.05f, 12000);
    target.reset();
    ASSERT_GT(right.size(), 24000u);
    expectSteadyLevel(right, expectedRmsDb(0.5), 0.5);
    EXPECT_NEAR(tone.m_left, 0.25f, 0.003f);
    EXPECT_NEAR(tone.m_right, 0.5f, 0.005f);
}

TEST(PulseAudio, SuspendStopsThePullAndResumeRestartsIt)
{
    zvtest::ToneSource tone(44100, 0);
    tone.m_quietLatency = true;
    std::string error;
    auto target = openPulse(&tone, error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(waitFor([&] { return tone.m_pulls > 0; }, 5.0));

    target->suspend();
    target->suspend(); // a second suspend changes nothing
    // Lets pulls that were already under way finish before the count is taken. The count must then
    // stand still for 700 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long pulls = tone.m_pulls;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(tone.m_pulls, pulls);

    // Changed while suspended, so the level reported after resuming shows that fresh samples are
    // being pulled.
    tone.m_amplitude = 0.25;
    target->resume();
    target->resume(); // resuming a running target changes nothing
    EXPECT_TRUE(waitFor([&] { return tone.m_pulls > pulls + 2; }, 3.0));
    EXPECT_TRUE(waitFor([&] { return std::fabs(tone.m_left - 0.25f) < 0.003f; }, 3.0))
            << tone.m_left;
    EXPECT_GT(target->getCurrentTime(), 0.0);
}

TEST(PulseAudio, ShortPullsArePaddedWithSilence)
{
    zvtest::ToneSource tone(44100, 0);
    tone.m_quietLatency = true;
    tone.m_shortBy = 1000000; // supplies nothing at all
    std::string error;
    auto target = openPulse(&tone, error);
    ASSERT_TRUE(target) << error;
    // Level reports must keep coming although no samples do, and their peaks must be exactly zero.
    ASSERT_TRUE(waitFor([&] { return tone.m_levelReports > 1; }, 5.0));
    EXPECT_EQ(tone.m_left, 0.f);
    EXPECT_EQ(tone.m_right, 0.f);
}

namespace {

// A source whose pull always throws, as a mis-declared channel count does.
class ThrowingSource : public zvtest::ToneSource
{
public:
    ThrowingSource()
        : ToneSource(44100, 0)
    { }
    int getSourceSamples(float *const *, int, int) override
    {
        // Counted before the throw, so the test can see that pulling goes on after an exception.
        ++m_pulls;
        throw std::logic_error("pull failed");
    }
};

} // namespace

TEST(PulseAudio, AThrowingSourceIsContainedAndPlaysSilence)
{
    ThrowingSource source;
    std::string error;
    // Capturing starts before the target is opened, because the first pull, and so the first
    // exception, may come while it opens.
    testing::internal::CaptureStderr();
    auto target = openPulse(&source, error);
    ASSERT_TRUE(target) << error;
    // At least four pulls have thrown by then, so an error reported on each pull would show up
    // more than once.
    ASSERT_TRUE(waitFor([&] { return source.m_pulls > 3; }, 5.0));
    target.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "PulseAudioIO: ERROR: exception in audio callback: pull failed";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    // The first and the last match are the same one, so the line occurs exactly once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "reported more than once";
}

TEST(PulseAudio, WithoutAServerTheTargetIsNotOK)
{
    zvtest::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/zv-no-server");
    zvtest::ScopedEnv jack("JACK_DEFAULT_SERVER", "zv-no-such-server");
    zvtest::ToneSource tone(44100, 0);

    // keep the back-ends' own log off standard error, so that the factory's lines stand alone
    struct Quiet : AudioFactory::LogCallback
    {
        void log(std::string) const override { }
    } quiet;
    AudioFactory::installLogCallback(&quiet);

    std::string error = "unchanged";
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AudioFactory::createCallbackPlayTarget(&tone, {"pulse", "", ""}, error), nullptr);
    // A server that cannot be reached must make opening fail quickly, not after a long wait for a
    // connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.rfind("Failed to connect to PulseAudio server: ", 0), 0u) << error;
    EXPECT_NE(err.find("WARNING: AudioFactory::createCallbackIO: Failed to open PulseAudio I/O\n"
                       "WARNING: AudioFactory::createIO: No suitable implementation available\n"),
              std::string::npos)
            << err;

    AudioFactory::installLogCallback(nullptr);
}

TEST(PulseAudio, SurvivesTheServerBeingKilledAndWorksWhenItIsBack)
{
    // A server of the test's own, so that killing it does not disturb the one the other tests play
    // on.
    zvtest::PrivatePulseServer server;
    zvtest::ScopedEnv env("PULSE_SERVER", server.serverSpec());
    zvtest::ToneSource tone(44100, 0);
    tone.m_quietLatency = true;
    ResamplerWrapper wrapper(&tone);
    wrapper.changeApplicationSampleRate(22050); // resampling on the way, as in the application
    ApplicationPlaybackSource *source = &wrapper;

    std::string error;
    auto target = openPulse(source, error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(waitFor([&] { return tone.m_pulls > 2; }, 5.0));

    // The server's going reaches the source once (the context and the stream both fail), through
    // the wrapper.
    server.kill9();
    EXPECT_TRUE(waitFor([&] { return tone.m_serverGone > 0; }, 5.0));
    // Time for a second notice to arrive, if the context and the stream each passed one on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(tone.m_serverGone, 1);
    // the owner goes on using the target, then closes it, without hanging
    auto closing = std::async(std::launch::async, [&] {
        target->suspend();
        target->resume();
        target.reset();
    });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    server.start();
    // The source counts pulls across both targets, so the count so far is the baseline for the new
    // one.
    const long pulls = tone.m_pulls;
    auto again = openPulse(source, error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(waitFor([&] { return tone.m_pulls > pulls + 2; }, 5.0));
    again.reset();
    // Still one: closing the second target on a live server is not reported as a loss.
    EXPECT_EQ(tone.m_serverGone, 1);
}
