// Starts the built varnule-audio a thousand times while a JACK server runs (the test services'
// server), a few at once: every start must show its window within 10 s and end with status 0 on
// SIGTERM, and none may print the device libraries' messages on its standard error.
//
// While a JACK server runs, PortAudio's look at ALSA's "jack" device opens and closes a JACK
// client, and now and then that close never returns; a start that waited for the device list
// hung with it. The list is made in a helper process that nothing waits for.
//
// A run that does not end after SIGTERM is reported with the end of its debug log and the
// backtraces of its threads, so that a failure names where it waits.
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

// What every thread of a process that does not end is doing, when gdb is at hand.
std::string backtraceOf(pid_t pid)
{
    const std::string command = "timeout 60 gdb -p " + std::to_string(pid)
            + " -batch -ex 'thread apply all bt' 2>/dev/null | grep -E '^(Thread|#)'";
    std::string text;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) {
            text.append(buffer, n);
        }
        pclose(p);
    }
    return text.empty() ? "(no backtrace: gdb is not installed or could not attach)\n" : text;
}

// Standard error without the device layer's own warnings. The factory says on standard error
// that it could not open a back-end and moves on to the next; that is the program's message, not
// a library's. (Several runs at once open and close JACK clients of the same names, and now and
// then the JACK server cannot reach a new client's socket, which another client of that name has
// just removed: that client's open fails, and the run plays through PulseAudio.)
std::string withoutFactoryWarnings(const std::string &err)
{
    std::string kept;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 22, "WARNING: AudioFactory:") != 0) {
            kept.append(err, at, end - at);
        }
        at = end;
    }
    return kept;
}

// The lines of the debug log that the JACK client library wrote through the device layer.
std::string jackLines(const AppRun &run)
{
    std::string lines;
    for (const QString &line : run.logLines()) {
        if (line.contains("JACKAudioIO: ")) {
            lines += line.toStdString() + "\n";
        }
    }
    return lines;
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
        std::string log; // the end of the debug log of a run that did not show its window or end
        std::string backtrace; // of a run that did not end
        std::string jack;      // the back-end's lines of a run that printed something
        bool fellBack = false; // the factory warned of a back-end it could not open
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
                    if (outcome.status == -1) {
                        outcome.backtrace = backtraceOf(run.pid());
                        outcome.log = run.logLines().mid(-12).join('\n').toStdString();
                    }
                }
                outcome.err = run.err();
                const std::string libraries = withoutFactoryWarnings(outcome.err);
                outcome.fellBack = libraries.size() != outcome.err.size();
                outcome.chatter = libraries.find("ALSA lib") != std::string::npos
                        || libraries.find("jack") != std::string::npos
                        || libraries.find("JACK") != std::string::npos;
                if (outcome.chatter) {
                    outcome.jack = jackLines(run);
                }
            }
        });
    }
    for (std::thread &driver : drivers) {
        driver.join();
    }
    int shown = 0, ended = 0, quiet = 0, fellBack = 0;
    for (int r = 0; r < runs; ++r) {
        const Outcome &o = outcomes[size_t(r)];
        EXPECT_TRUE(o.shown) << "run " << r << " showed no window within 10 s: " << o.err
                             << "\nThe end of its log:\n"
                             << o.log;
        EXPECT_EQ(o.status, 0) << "run " << r << ": " << o.err
                               << (o.status == -1 ? "\nThe end of its log:\n" + o.log
                                                   + "\nIts threads:\n" + o.backtrace
                                                  : std::string());
        EXPECT_FALSE(o.chatter) << "run " << r << " printed: " << o.err
                                << "\nIts JACK back-end's log lines:\n"
                                << o.jack;
        shown += o.shown ? 1 : 0;
        ended += o.status == 0 ? 1 : 0;
        quiet += o.chatter ? 0 : 1;
        fellBack += o.fellBack ? 1 : 0;
    }
    std::cout << shown << " of " << runs << " starts showed their window within 10 s, " << ended
              << " ended with status 0, " << quiet << " printed no library messages, " << fellBack
              << " could not open a back-end and used the next\n";
}

} // namespace
