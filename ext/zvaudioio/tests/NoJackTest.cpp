// Run where the JACK client library cannot be loaded: the back-end is simply unavailable.
#include "AudioFactory.h"
#include "JACKAudioIO.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

using namespace zelvane;

// Builds the target twice in one process and expects the load warning from the first attempt only.
// Nothing in the process may therefore have tried the library earlier, or the first attempt would
// find no warning to check.
TEST(NoJackLibrary, TheBackEndIsUnavailableAndSaysSoOnce)
{
    zvtest::ToneSource tone(0, 0);
    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        testing::internal::CaptureStderr();
        JACKAudioIO io(ModePlayback, nullptr, &tone, "", "");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(io.isTargetOK());
        EXPECT_EQ(io.getStartupErrorString(), "Failed to connect to JACK server");
        EXPECT_EQ(io.getCurrentTime(), 0.0);
        if (attempt == 0) {
            EXPECT_EQ(err.rfind("WARNING: Failed to load JACK library: ", 0), 0u) << err;
            EXPECT_NE(err.find(" (tried .so, .so.0, .so.1)\n"), std::string::npos) << err;
            // The first newline is also the last character, so exactly one line was written.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only: " << err;
        } else {
            // The connection error still occurs on this attempt, but it goes to the installed
            // callback and not to standard error.
            EXPECT_EQ(err, "");
        }
    }
    // the automatic choice passes over it
    std::string error = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_EQ(AudioFactory::createCallbackPlayTarget(&tone, {}, error), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: AudioFactory::createCallbackIO: Failed to open JACK I/O\n"
              "WARNING: AudioFactory::createIO: No suitable implementation available\n");
    EXPECT_EQ(error, "Failed to connect to JACK server");

    // The callback is a local object, so it is uninstalled before the test returns.
    AudioFactory::installLogCallback(nullptr);
    EXPECT_EQ(callback.messages.back(), "JACKAudioIO: ERROR: Failed to connect to JACK server");
    // A target that failed to start must never have asked the source for samples.
    EXPECT_EQ(tone.m_pulls, 0);
}
