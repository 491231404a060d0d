// Run with a PortAudio one of whose calls does not return (HangingPortAudio.cpp): opening, pausing
// and closing the back-end each give up after their time, and PortAudio is not called again
// until that call has returned after all; from then on it is.
#include "AudioFactory.h"
#include "AudioServices.h"
#include "PortAudioIO.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern "C" void fakePaRelease();

using namespace zelvane;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Runs f on a thread of the test's, which is left behind if f does not return within the limit;
// the time it took, or the limit when it did not return.
template<typename F>
milliseconds timed(F f, milliseconds limit = milliseconds(20000))
{
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    const auto start = Clock::now();
    std::thread([f, finished]() mutable {
        f();
        finished->set_value();
    }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "did not return within " << limit.count() << " ms";
        return limit;
    }
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

bool logged(const zvtest::RecordingCallback &callback, const std::string &text)
{
    return std::any_of(callback.messages.begin(), callback.messages.end(),
                       [&](const std::string &m) { return m.find(text) != std::string::npos; });
}

struct Case
{
    const char *call;      // the one that never returns
    const char *gives;     // the back-end's warning or error
    milliseconds at, upTo; // when the step that meets it returns
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.call;
}

class HangingPortAudio : public ::testing::TestWithParam<Case>
{ };

} // namespace

TEST_P(HangingPortAudio, TheBackEndGivesUpInTimeAndCallsAgainOnceTheCallReturns)
{
    const Case c = GetParam();
    zvtest::ToneSource tone(0, 0);
    zvtest::RecordingCallback callback;
    AudioFactory::installLogCallback(&callback);
    {
        // a PortAudio that answers: the devices are there
        PortAudioIO probe(ModePlayback, nullptr, &tone, "", "default");
        if (!probe.isTargetOK()) {
            AudioFactory::installLogCallback(nullptr);
            GTEST_SKIP() << "PortAudio answers no more in this process (an earlier case left a "
                            "call unfinished; run each case in a process of its own, as ctest "
                            "does), or it has no device: "
                         << probe.getStartupErrorString();
        }
    }
    setenv("FAKE_PA_HANG", c.call, 1);

    PortAudioIO *io = nullptr;
    milliseconds took
            = timed([&] { io = new PortAudioIO(ModePlayback, nullptr, &tone, "", "default"); });
    const std::string step = std::string(c.call) == "Pa_StopStream" ? "suspend"
            : std::string(c.call) == "Pa_CloseStream"               ? "delete"
                                                                    : "open";
    if (step == "suspend") {
        ASSERT_TRUE(io->isTargetOK()) << io->getStartupErrorString();
        took = timed([&] { io->suspend(); });
        EXPECT_FALSE(io->isTargetOK());
    } else if (step == "delete") {
        ASSERT_TRUE(io->isTargetOK()) << io->getStartupErrorString();
        io->suspend();
        took = timed([&] { delete io; });
        io = nullptr;
    } else {
        EXPECT_FALSE(io->isTargetOK());
        EXPECT_EQ(io->getStartupErrorString(), c.gives);
    }
    EXPECT_GE(took, c.at) << step;
    EXPECT_LT(took, c.upTo) << step;
    EXPECT_TRUE(logged(callback, c.gives)) << step;
    if (io) {
        EXPECT_LT(timed([&] { delete io; }), milliseconds(100));
    }

    // the call still holds the library: nothing calls it again
    unsetenv("FAKE_PA_HANG");
    std::unique_ptr<PortAudioIO> next;
    EXPECT_LT(timed([&] {
                  next = std::make_unique<PortAudioIO>(ModePlayback, nullptr, &tone, "", "default");
              }),
              milliseconds(100));
    EXPECT_FALSE(next->isTargetOK());
    EXPECT_EQ(next->getStartupErrorString(),
              "Failed to open PortAudio stream: PortAudio has not answered an earlier call, and "
              "cannot be used until it does; restart the program to use PortAudio again");
    EXPECT_TRUE(PortAudioIO::getDeviceNames(false).empty());
    next.reset();

    // the call returns after all: the library is called again
    fakePaRelease();
    const auto returned = [&] {
        const std::vector<std::string> messages = callback.snapshot();
        return std::any_of(messages.begin(), messages.end(), [](const std::string &m) {
            return m.find("PortAudioIO: NOTE: PortAudio has returned from the ") == 0
                    && m.find(" after all; it is called again from now on") != std::string::npos;
        });
    };
    ASSERT_TRUE(zvtest::waitFor(returned, 10.0));
    next = std::make_unique<PortAudioIO>(ModePlayback, nullptr, &tone, "", "default");
    EXPECT_TRUE(next->isTargetOK()) << next->getStartupErrorString();
    EXPECT_TRUE(zvtest::waitFor([&] { return tone.m_pulls > 2; }, 5.0));
    next.reset();
    EXPECT_FALSE(PortAudioIO::getDeviceNames(false).empty());
    AudioFactory::installLogCallback(nullptr);
}

// The opening of a stream that never starts waits for the initialisation and opening first.
INSTANTIATE_TEST_SUITE_P(
        Calls, HangingPortAudio,
        ::testing::Values(
                Case{"Pa_Initialize",
                     "Failed to open PortAudio stream: PortAudio did not answer within 10000 ms",
                     milliseconds(10000), milliseconds(11500)},
                Case{"Pa_StartStream",
                     "Failed to start PortAudio stream: PortAudio did not answer within 2000 ms",
                     milliseconds(2000), milliseconds(13000)},
                Case{"Pa_StopStream",
                     "WARNING: PortAudio did not return from the stream's stop within 2000 ms",
                     milliseconds(2000), milliseconds(3000)},
                Case{"Pa_CloseStream",
                     "WARNING: PortAudio did not return from the stream's close within 2000 ms",
                     milliseconds(2000), milliseconds(3000)}),
        [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.call); });
