// Run with a JACK client library whose deactivation or close never returns: deleting the back-end
// must not wait for it for good, and no client is opened after it.
#include "AudioFactory.h"
#include "JACKAudioIO.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

using namespace zelvane;

class HangingJackLibrary : public ::testing::TestWithParam<const char *>
{ };

// The call of the stand-in that never returns: "deactivate" or "close".
TEST_P(HangingJackLibrary, ClosingGivesUpAfterTwoSecondsAndLaterOpensFailAtOnce)
{
    setenv("FAKE_JACK_HANG", GetParam(), 1);
    zvtest::ToneSource tone(0, 0);
    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);
    const auto opens = reinterpret_cast<int (*)()>(symbol("fake_jack_opens"));
    ASSERT_NE(opens, nullptr) << "not the stand-in library";
    if (opens() > 0) {
        AudioFactory::installLogCallback(nullptr);
        GTEST_SKIP() << "an earlier case in this process left the library hanging; run each case "
                        "in a process of its own (as ctest does)";
    }

    auto io = std::make_unique<JACKAudioIO>(ModePlayback, nullptr, &tone, "", "");
    ASSERT_TRUE(io->isTargetOK()) << io->getStartupErrorString();
    // deleted on a thread of the test's, which is left behind if the deletion waits for good
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread([closing = io.release(), closed] {
        delete closing;
        closed->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "deleting the back-end waited for the close";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(callback.messages.back(),
              "JACKAudioIO: WARNING: closing the JACK client did not finish within 2000 ms; it is "
              "left to finish by itself");

    // the close still holds the library: the next back-end does not open a client
    JACKAudioIO next(ModePlayback, nullptr, &tone, "", "");
    EXPECT_FALSE(next.isTargetOK());
    EXPECT_EQ(next.getStartupErrorString(), "Failed to connect to JACK server");
    EXPECT_EQ(opens(), 1);
    AudioFactory::installLogCallback(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Calls, HangingJackLibrary, ::testing::Values("deactivate", "close"));
