// Starts the built varnule-audio a thousand times while a JACK server runs (the test services'
// server), a few at once: every start must show its window within 10 s and end with status 0 on
// SIGTERM, and none may print the device libraries' messages on its standard error.
//
// While a JACK server runs, PortAudio's look at ALSA's "jack" device opens and closes a JACK
// client, and now and then that close never returns; a start that waited for the device list
// hung with it. The list is made in a helper process that nothing waits for.
#include "AppRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

bool jackServerRuns()
{
    return std::system("jack_lsp >/dev/null 2>&1") == 0;
}

// Waits until the window is shown; false when the run ends or the time is up first.
bool waitUntilShown(AppRun &run, milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (run.logTexts().contains("main: Showed interface")) {
            return true;
        }
        if (run.wait(milliseconds(0)) != -1) {
            return false; // ended before it showed a window
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

TEST(VarnuleAudioStarts, AThousandStartsWithAJackServerRunningAllShowTheirWindow)
{
    ASSERT_TRUE(jackServerRuns()) << "needs the JACK server of scripts/services.sh";
    constexpr int runs = 1000;
    const int parallel = int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
    struct Outcome
    {
        bool shown = false;
        int status = -3;
        bool chatter = false;
        std::string err;
        std::string log; // the end of the debug log of a run that did not show its window
    };
    std::vector<Outcome> outcomes(runs);
    std::vector<std::thread> drivers;
    for (int d = 0; d < parallel; ++d) {
        drivers.emplace_back([d, parallel, &outcomes] {
            std::mt19937 random(4711 + d);
            // Some runs end while the device list is still being made, some after.
            std::uniform_int_distribution<int> delayMs(0, 400);
            // A run's home is removed a few runs later: the device-listing helper of a run that
            // ended while it was listing goes on for a moment, and its sound libraries write
            // their settings into that home.
            std::deque<std::unique_ptr<AppRun>> ended;
            for (int r = d; r < runs; r += parallel) {
                Outcome &outcome = outcomes[size_t(r)];
                ended.push_back(std::make_unique<AppRun>());
                if (ended.size() > 4) {
                    ended.pop_front();
                }
                AppRun &run = *ended.back();
                run.start();
                outcome.shown = waitUntilShown(run, milliseconds(10000));
                if (!outcome.shown) {
                    outcome.log = run.logLines().mid(-8).join('\n').toStdString();
                }
                if (outcome.shown) {
                    std::this_thread::sleep_for(milliseconds(delayMs(random)));
                }
                if (outcome.shown) {
                    run.signal(SIGTERM);
                    outcome.status = run.wait(milliseconds(10000));
                }
                outcome.err = run.err();
                outcome.chatter = outcome.err.find("ALSA lib") != std::string::npos
                        || outcome.err.find("jack") != std::string::npos
                        || outcome.err.find("JACK") != std::string::npos;
            }
        });
    }
    for (std::thread &driver : drivers) {
        driver.join();
    }
    int shown = 0, ended = 0, quiet = 0;
    for (int r = 0; r < runs; ++r) {
        const Outcome &o = outcomes[size_t(r)];
        EXPECT_TRUE(o.shown) << "run " << r << " showed no window within 10 s: " << o.err
                             << "\nThe end of its log:\n"
                             << o.log;
        EXPECT_EQ(o.status, 0) << "run " << r << ": " << o.err;
        EXPECT_FALSE(o.chatter) << "run " << r << " printed: " << o.err;
        shown += o.shown ? 1 : 0;
        ended += o.status == 0 ? 1 : 0;
        quiet += o.chatter ? 0 : 1;
    }
    std::cout << shown << " of " << runs << " starts showed their window within 10 s, " << ended
              << " ended with status 0, " << quiet << " printed no library messages\n";
}

} // namespace
