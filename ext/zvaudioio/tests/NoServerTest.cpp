// With no reachable sound server at all: every client is pointed at a server that does not exist.
#include "AudioFactory.h"
#include "AudioServices.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

using namespace zelvane;

namespace {

// Swallows the back-ends' log messages, which keeps them out of the captured standard error.
struct Quiet : AudioFactory::LogCallback
{
    void log(std::string) const override { }
};

// The variables are fixture members, so they are set before a test body opens its first client.
// JACK_NO_START_SERVER keeps libjack from launching a server to satisfy the request.
class NoServer : public testing::Test
{
protected:
    zvtest::ScopedEnv m_pulse{"PULSE_SERVER", "unix:/nonexistent/zv-no-server"};
    zvtest::ScopedEnv m_jack{"JACK_DEFAULT_SERVER", "zv-no-such-server"};
    zvtest::ScopedEnv m_noStart{"JACK_NO_START_SERVER", "1"};
};

} // namespace

TEST_F(NoServer, EachNamedBackEndGivesItsReason)
{
    Quiet quiet;
    AudioFactory::installLogCallback(&quiet);
    zvtest::ToneSource tone(0, 0);
    struct Case
    {
        const char *implementation, *warning, *reason;
    };
    const Case cases[] = {
#ifdef VNA_HAVE_PULSE
            {"pulse", "PulseAudio", "Failed to connect to PulseAudio server: "},
#endif
#ifdef VNA_HAVE_PORTAUDIO
            {"port", "PortAudio", "Failed to open PortAudio stream: "},
#endif
#ifdef VNA_HAVE_JACK
            {"jack", "JACK", "Failed to connect to JACK server"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.implementation);
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(AudioFactory::createCallbackPlayTarget(&tone, {c.implementation, "", ""}, error),
                  nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        // Only the start is compared, because the PulseAudio and PortAudio reasons go on with text
        // from the library itself.
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
        // Searches for the line instead of comparing the whole output, which leaves room for lines
        // printed by the sound libraries.
        EXPECT_NE(err.find(std::string("WARNING: AudioFactory::createCallbackIO: Failed to open ")
                           + c.warning + " I/O\n"),
                  std::string::npos)
                << err;
        EXPECT_NE(err.find("WARNING: AudioFactory::createIO: No suitable implementation "
                           "available\n"),
                  std::string::npos);
    }
    AudioFactory::installLogCallback(nullptr);
}

TEST_F(NoServer, TheAutomaticChoiceTriesEveryBackEndAndLeavesTheErrorAlone)
{
    Quiet quiet;
    AudioFactory::installLogCallback(&quiet);
    zvtest::ToneSource tone(0, 0);
    std::string error = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_EQ(AudioFactory::createCallbackPlayTarget(&tone, {}, error), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    AudioFactory::installLogCallback(nullptr);
    EXPECT_EQ(error, "unchanged");
    std::string expected;
#ifdef VNA_HAVE_JACK
    expected += "WARNING: AudioFactory::createCallbackIO: Failed to open JACK I/O\n";
#endif
#ifdef VNA_HAVE_PULSE
    expected += "WARNING: AudioFactory::createCallbackIO: Failed to open PulseAudio I/O\n";
#endif
#ifdef VNA_HAVE_PORTAUDIO
    expected += "WARNING: AudioFactory::createCallbackIO: Failed to open PortAudio I/O\n";
#endif
    expected += "WARNING: AudioFactory::createIO: No suitable implementation available\n";
    // the sound libraries may add lines of their own
    size_t at = 0;
    // Takes the expected text line by line, newline included, and looks for each one separately,
    // so the order of the lines is not checked. With JACK built in, the first newline is at index
    // 64: the piece is characters 0 to 64 and the next search starts at 65.
    for (size_t line = 0; (line = expected.find('\n', at)) != std::string::npos; at = line + 1) {
        EXPECT_NE(err.find(expected.substr(at, line + 1 - at)), std::string::npos) << err;
    }
}
