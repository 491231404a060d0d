#include "AudioFactory.h"
#include "AudioServices.h"
#include "PortAudioIO.h"
#include "TestSignals.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

using namespace zelvane;
using zvtest::waitFor;

namespace {

std::unique_ptr<SystemPlaybackTarget> openPort(ApplicationPlaybackSource *source,
                                               const std::string &device, std::string &error)
{
    return std::unique_ptr<SystemPlaybackTarget>(
            AudioFactory::createCallbackPlayTarget(source, {"port", "", device}, error));
}

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

// What the process writes on its standard error (the file, not only std::cerr) while it lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
        : m_path(testing::TempDir() + "stderr-" + std::to_string(getpid()))
    {
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StandardErrorCapture() { restore(); }
    std::string restore()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_path;
    int m_saved = -1;
};

// The libraries' messages while PortAudio looks at every ALSA device (here there are dozens of
// ALSA's, about the sound cards this machine lacks) and opens one go to the device layer's log,
// never to the terminal.
TEST(PortAudio, TheLibrariesMessagesGoToTheLogAndNotToTheTerminal)
{
    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);
    StandardErrorCapture capture;
    EXPECT_FALSE(AudioFactory::getPlaybackDeviceNames("port").empty());
    {
        zvtest::ToneSource tone(0, 0);
        std::string error;
        auto target = openPort(&tone, "default", error);
        EXPECT_TRUE(target) << error;
        // one message that every ALSA gives
        snd_pcm_t *pcm = nullptr;
        EXPECT_LT(snd_pcm_open(&pcm, "vna_no_such_device", SND_PCM_STREAM_PLAYBACK, 0), 0);
    }
    const std::string terminal = capture.restore();
    AudioFactory::installLogCallback(nullptr);
    // Only ALSA's "jack" device writes to the terminal itself, bypassing every handler, and
    // only because this test program's name is longer than a JACK client's may be.
    std::istringstream lines(terminal);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("snd_pcm_jack_open: WARNING: JACK client name '", 0), 0u) << line;
    }
    EXPECT_TRUE(std::any_of(callback.messages.begin(), callback.messages.end(),
                            [](const std::string &m) {
                                return m.rfind("PortAudioIO: ALSA lib ", 0) == 0
                                        && m.find("vna_no_such_device") != std::string::npos;
                            }));
}

// The ALSA devices that lead to the PulseAudio server started for the tests.
TEST(PortAudio, ListsTheOutputDevicesAgainAfterATargetCloses)
{
    const std::vector<std::string> names = AudioFactory::getPlaybackDeviceNames("port");
    EXPECT_TRUE(contains(names, "default")) << names.size();
    EXPECT_TRUE(contains(names, "pulse"));
    {
        zvtest::ToneSource tone(0, 0);
        std::string error;
        auto target = openPort(&tone, "default", error);
        ASSERT_TRUE(target) << error;
    }
    EXPECT_EQ(AudioFactory::getPlaybackDeviceNames("port"), names);
}

TEST(PortAudio, PlaysAToneOnTheNamedDevice)
{
    zvtest::ToneSource tone(0, 0);
    tone.m_frequency = 440.0;
    std::string error;
    auto target = openPort(&tone, "default", error);
    ASSERT_TRUE(target) << error;
    ASSERT_NE(dynamic_cast<PortAudioIO *>(target.get()), nullptr);
    target->suspend();
    // the device's own rate and two channels
    EXPECT_GT(tone.m_systemRate, 0);
    EXPECT_EQ(tone.m_systemChannels, 2);
    target->setOutputGain(0.5f);

    zvtest::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitForData());
    target->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    target->suspend();
    const std::vector<float> left = zvtest::activePart(recorder.channel(0), 0.05f, 12000);
    target.reset();

    EXPECT_NEAR(tone.m_left, 0.25f, 0.003f);
    ASSERT_GT(left.size(), 48000u);
    const double f = vnatest::estimateFrequency(left.data() + left.size() / 2 - 16384, 32768,
                                                48000.0, 440.0);
    EXPECT_NEAR(vnatest::cents(f, 440.0), 0.0, 2.0);
    EXPECT_NEAR(vnatest::rmsDb(left.data(), left.size()), 20 * std::log10(0.25 / std::sqrt(2.0)),
                0.5);
}

TEST(PortAudio, AnUnknownDeviceNameOpensTheDefaultDevice)
{
    zvtest::ToneSource tone(0, 0);
    std::string error;
    auto target = openPort(&tone, "no such device", error);
    ASSERT_TRUE(target) << error;
    EXPECT_TRUE(waitFor([&] { return tone.m_pulls > 0; }, 5.0));
}

TEST(PortAudio, SuspendAndResumeActOnlyOnAChange)
{
    zvtest::ToneSource tone(0, 0);
    std::string error;
    auto target = openPort(&tone, "", error);
    ASSERT_TRUE(target) << error;
    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);
    target->resume();
    target->suspend();
    target->suspend();
    const long pulls = tone.m_pulls;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tone.m_pulls, pulls);
    target->resume();
    AudioFactory::installLogCallback(nullptr);
    // Without the callback thread's own notes, and without the ALSA library's (an underrun it
    // recovers from while the stream stops, on a busy machine)
    std::vector<std::string> states;
    for (const std::string &m : callback.messages) {
        if (m.find("NOTE") == std::string::npos && m.find("ALSA lib") == std::string::npos) {
            states.push_back(m);
        }
    }
    EXPECT_EQ(states,
              (std::vector<std::string>{"PortAudioIO: resume called", "PortAudioIO: suspend called",
                                        "PortAudioIO: suspended", "PortAudioIO: suspend called",
                                        "PortAudioIO: resume called", "PortAudioIO: resumed"}));
    EXPECT_TRUE(waitFor([&] { return tone.m_pulls > pulls; }, 5.0));
}

TEST(PortAudio, ClosingOneTargetLeavesAnotherPlaying)
{
    zvtest::ToneSource first(0, 0), second(0, 0);
    std::string error;
    auto a = openPort(&first, "default", error);
    ASSERT_TRUE(a) << error;
    auto b = openPort(&second, "default", error);
    ASSERT_TRUE(b) << error;
    a.reset();
    const long pulls = second.m_pulls;
    EXPECT_TRUE(waitFor([&] { return second.m_pulls > pulls + 3; }, 5.0));
    EXPECT_GT(b->getCurrentTime(), 0.0);
}
