// PortAudio under a JACK server that goes away: a program of its own, so that the library is
// first initialised here, while that server runs (its JACK host then holds a client on it).
#include "AudioFactory.h"
#include "AudioServices.h"
#include "SystemPlaybackTarget.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include <algorithm>
#include <memory>

using namespace zelvane;
using zvtest::waitFor;

namespace {

std::unique_ptr<SystemPlaybackTarget> openPort(ApplicationPlaybackSource *source,
                                               std::string &error)
{
    return std::unique_ptr<SystemPlaybackTarget>(
            AudioFactory::createCallbackPlayTarget(source, {"port", "", "default"}, error));
}

bool listsDefault()
{
    const std::vector<std::string> names = AudioFactory::getPlaybackDeviceNames("port");
    return std::find(names.begin(), names.end(), "default") != names.end();
}

} // namespace

// The library's JACK host cannot close its client once the server has stopped: closing the last
// target leaves the library initialised instead of terminating it, says so once, and the library
// goes on serving its other devices, with a server of the same name back or not.
TEST(PortAudioJackServer, ATargetOutlivesItsServerAndTheLibraryGoesOnServing)
{
    zvtest::JackServer server("zvaudioio-gone-" + std::to_string(getpid()));
    ASSERT_TRUE(server.running());
    zvtest::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());

    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);
    const std::string note = "PortAudioIO: NOTE: the JACK server that PortAudio connected to has "
                             "stopped; PortAudio cannot close its JACK client and is left "
                             "initialised";
    auto notes = [&] {
        const std::vector<std::string> messages = callback.snapshot();
        return std::count(messages.begin(), messages.end(), note);
    };

    // While the server runs the library is terminated as usual, and initialised again.
    EXPECT_TRUE(listsDefault());
    zvtest::ToneSource tone(0, 0);
    std::string error;
    auto target = openPort(&tone, error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(waitFor([&] { return tone.m_pulls > 2; }, 5.0));
    EXPECT_EQ(notes(), 0);

    server.stop();
    target.reset();
    EXPECT_EQ(notes(), 1);
    EXPECT_TRUE(listsDefault());

    ASSERT_TRUE(server.start());
    for (int round = 0; round < 2; ++round) {
        zvtest::ToneSource again(0, 0);
        auto next = openPort(&again, error);
        ASSERT_TRUE(next) << error;
        EXPECT_TRUE(waitFor([&] { return again.m_pulls > 2; }, 5.0)) << "round " << round;
    }
    EXPECT_TRUE(listsDefault());
    EXPECT_EQ(notes(), 1);
    AudioFactory::installLogCallback(nullptr);
}

// A stream of the library's JACK host whose server is killed: its stop and its close would wait
// for that server's process cycle for minutes (more than two in a try), and PortAudio would not be
// called again until they returned. They are not called, and the library goes on serving its
// other devices at once. (Like the test above, it needs the library as it is first initialised:
// ctest runs each test in a process of its own.)
TEST(PortAudioJackServer, AStreamWhoseJackServerWasKilledLeavesTheLibraryServing)
{
    zvtest::JackServer server("zvaudioio-killed-" + std::to_string(getpid()));
    ASSERT_TRUE(server.running());
    zvtest::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());
    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);

    zvtest::ToneSource tone(0, 0);
    std::string error;
    std::unique_ptr<SystemPlaybackTarget> target(
            AudioFactory::createCallbackPlayTarget(&tone, {"port", "", "system"}, error));
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(waitFor([&] { return tone.m_pulls > 2; }, 5.0));

    ASSERT_TRUE(server.signal(SIGKILL));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    target->suspend();
    target.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    zvtest::ToneSource again(0, 0);
    std::unique_ptr<SystemPlaybackTarget> next(
            AudioFactory::createCallbackPlayTarget(&again, {"port", "", "pulse"}, error));
    ASSERT_TRUE(next) << error;
    EXPECT_TRUE(waitFor([&] { return again.m_pulls > 2; }, 5.0));
    next.reset();
    const std::vector<std::string> messages = callback.snapshot();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "PortAudioIO: NOTE: the JACK server of the stream has gone; the stream "
                         "is left as it is and not called again"),
              1);
    AudioFactory::installLogCallback(nullptr);
    server.start(); // gives the killed server's place back as it stops
}
