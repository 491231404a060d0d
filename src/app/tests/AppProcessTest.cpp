// Runs the built varnule-audio as a user would: command-line options, the debug log it writes,
// termination signals. Every run gets a home folder of its own.
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "AppRun.h"
#include "AudioServices.h"
#include "ToneFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(VarnuleAudio, VersionOptionPrintsNameAndVersion)
{
    for (const char *option : {"--version", "-v"}) {
        AppRun run({option});
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.out(), "Varnule Audio 3.0.1\n");
    }
}

TEST(VarnuleAudio, UnknownOptionsPrintTheHelpAndExitWithStatusZero)
{
    for (const char *option : {"--no-such-option", "--help", "-h"}) {
        AppRun run({option, "song.wav"});
        EXPECT_EQ(run.run(), 0) << option;
        const std::string out = run.out();
        EXPECT_EQ(out.rfind("Usage: ", 0), 0u) << out;
        EXPECT_NE(out.find("--clear-config"), std::string::npos);
        EXPECT_NE(run.err().find("Unknown option"), std::string::npos) << run.err();
        EXPECT_FALSE(run.logTexts().contains("main: And we're running")) << "it never ran";
        EXPECT_FALSE(run.logTexts().contains("main: Opening file argument from command line: "
                                             "song.wav"));
    }
}

TEST(VarnuleAudio, StartUpAndSignalLinesInTheDebugLog)
{
    AppRun run({"--verbose", "song.wav", "other.wav"});
    ASSERT_TRUE(writeToneFile(run.homePath() + "/song.wav", 1.0));
    runAndTerminate(run);
    const QStringList lines = run.logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(QRegularExpression("^Debug log opened at .+$").match(lines[0]).hasMatch());
    // JACK reports an xrun (which a loaded machine can cause) on a thread of its own, which has
    // no name of ours.
    const QRegularExpression line(
            "^@\\d+ \\[(Main|FileRead|Playback|DeviceListing|DeviceChange)\\]: .+$");
    const QRegularExpression xrun("^@\\d+ \\[\\]: JACKAudioIO: xrun!$");
    for (int i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(line.match(lines[i]).hasMatch() || xrun.match(lines[i]).hasMatch())
                << lines[i].toStdString();
    }
    const QStringList texts = run.logTexts();
    const QStringList expected = {
            "Varnule Audio v3.0.1 (Linux 64-bit, Intel) starting",
            "main: Loading translations for current UI language [first of: ",
            "main: ", // loaded or not, as the user's languages have it
            "main: Created processor",
            "main: Created interface",
            "main: Showed interface",
            "main: Opening file argument from command line: song.wav",
            "Processor::open: Succeeded",
            "main: And we're running",
            "Signal 15 caught, exiting",
            "main: Application closed, cleaning up",
            "main: Done",
            "Debug log closed at ",
    };
    expectInOrder(texts, expected);
    EXPECT_FALSE(texts.contains("Note: Failed to find icon files in resources"));
    EXPECT_FALSE(texts.join('\n').contains("other.wav")) << "only the first file is taken";
}

TEST(VarnuleAudio, EverySignalEndsTheRunWithStatusZero)
{
    for (int number : {SIGINT, SIGHUP, SIGQUIT}) {
        AppRun other;
        other.start();
        ASSERT_TRUE(other.waitUntilRunning());
        other.signal(number);
        EXPECT_EQ(other.wait(milliseconds(10000)), 0) << number;
        EXPECT_TRUE(other.logTexts().contains(QString("Signal %1 caught, exiting").arg(number)));
    }
}

TEST(VarnuleAudio, ASecondRunStartsAFreshLog)
{
    AppRun run;
    runAndTerminate(run);
    runAndTerminate(run);
    const QStringList lines = run.logLines();
    EXPECT_EQ(lines.filter(QRegularExpression("^Debug log opened at ")).size(), 1);
    // The device layer's lines differ a little from run to run; the start-up's do not.
    EXPECT_EQ(lines.filter(QRegularExpression("Varnule Audio v.* starting$")).size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression("main: Done$")).size(), 1);
}

// The options act before the window exists; the window then writes its own keys (the theme and
// the device while it runs, the last-run version when it closes).
TEST(VarnuleAudio, ClearConfigAndWhatsNew)
{
    const auto prepare = [](const AppRun &run) {
        QSettings settings(run.settingsPath(), QSettings::IniFormat);
        settings.setValue("General/looping", true);
        settings.setValue("Version/Last Run Version", "3.0.1");
    };
    {
        AppRun run({"--whats-new"});
        prepare(run);
        run.start();
        ASSERT_TRUE(run.waitUntilRunning()) << run.err();
        {
            QSettings settings(run.settingsPath(), QSettings::IniFormat);
            EXPECT_TRUE(settings.contains("Version/Last Run Version"));
            EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "");
            EXPECT_TRUE(settings.value("General/looping").toBool());
        }
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(milliseconds(10000)), 0);
        QSettings settings(run.settingsPath(), QSettings::IniFormat);
        EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "3.0.1");
    }
    for (QStringList options :
         {QStringList{"--clear-config"}, QStringList{"--clear-config", "--whats-new"}}) {
        AppRun run(options);
        prepare(run);
        run.start();
        ASSERT_TRUE(run.waitUntilRunning()) << run.err();
        {
            // the device's names are stored once it has opened, which the window does not wait for
            const QStringList expected = {"Audio Devices/Implementation",
                                          "Audio Devices/Playback Device", "General/theme"};
            QStringList keys;
            const auto end = Clock::now() + milliseconds(20000);
            do {
                std::this_thread::sleep_for(milliseconds(20));
                keys = QSettings(run.settingsPath(), QSettings::IniFormat).allKeys();
                keys.sort();
            } while (keys != expected && Clock::now() < end);
            EXPECT_EQ(keys, expected) << keys.join(',').toStdString();
        }
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(milliseconds(10000)), 0);
    }
}

// Settings that cannot be written: the run says so once, with the file's path, in its debug log
// (and in a message beside the window), and goes on to end normally; settings that can be
// written bring no such line. Read-only files and folders stop every user but root, so those
// rows only run for other users; a folder that cannot be made stops root too.
TEST(VarnuleAudio, SettingsThatCannotBeSavedAreSaidOnce)
{
    QTemporaryDir locked;
    ASSERT_TRUE(locked.isValid());
    ASSERT_TRUE(QDir(locked.path()).mkdir("home"));
    const std::string lockedConfig = (locked.path() + "/home/config").toStdString();
    const std::string file = "/Trevanth Ltd/Varnule Audio.conf";
    const bool root = geteuid() == 0;
    struct Case
    {
        const char *name;
        std::string configHome; // empty: the run's own
        std::function<void(const AppRun &)> prepare;
        const char *problem; // null: saved
    };
    const std::vector<Case> cases = {
            {"writable", {}, [](const AppRun &) {}, nullptr},
            {"a folder in the file's place",
             {},
             [](const AppRun &run) { QDir().mkpath(run.settingsPath()); },
             "a folder is in its place"},
            // As a link to /dev/null, which a write through the link would replace (run as
            // root): a pipe of the test's own stands for it, and a read of it would block.
            {"a link to a pipe",
             {},
             [](const AppRun &run) {
                 const QString pipe = run.homePath() + "/pipe";
                 ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
                 QFile::link(pipe, run.settingsPath());
             },
             "it leads to HOME/pipe, which is not a file"},
            {"a folder that cannot be made", "/proc/vna-no-config", [](const AppRun &) {},
             "it or its folder cannot be written"},
    };
    std::vector<Case> all = cases;
    if (!root) {
        const auto readOnly = [](const QString &path) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        };
        all.push_back({"a read-only file",
                       {},
                       [](const AppRun &run) {
                           QSettings(run.settingsPath(), QSettings::IniFormat)
                                   .setValue("General/theme", "night");
                           QFile::setPermissions(run.settingsPath(), QFile::ReadOwner);
                       },
                       "it or its folder cannot be written"});
        all.push_back(
                {"a read-only folder",
                 {},
                 [readOnly](const AppRun &run) { readOnly(QFileInfo(run.settingsPath()).path()); },
                 "it or its folder cannot be written"});
        all.push_back({"a read-only home", lockedConfig,
                       [readOnly, &locked](const AppRun &) { readOnly(locked.path() + "/home"); },
                       "it or its folder cannot be written"});
    }
    for (const Case &c : all) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> env;
        if (!c.configHome.empty()) {
            env["XDG_CONFIG_HOME"] = c.configHome;
        }
        AppRun run({}, env);
        c.prepare(run);
        const QString path = c.configHome.empty() ? run.settingsPath()
                                                  : QString::fromStdString(c.configHome + file);
        const QString line
                = QString("WARNING: Interface: the settings cannot be saved to \"%1\": %2")
                          .arg(path,
                               QString(c.problem ? c.problem : "").replace("HOME", run.homePath()));
        run.start();
        ASSERT_TRUE(run.waitUntilRunning()) << run.err();
        // The theme is written while the window is built, the device's names once it has
        // opened (on a thread of the window's), the last-run version when it closes.
        if (c.problem) {
            EXPECT_TRUE(zvtest::waitFor([&] { return run.logTexts().join('\n').contains(line); },
                                        30.0));
        } else {
            EXPECT_TRUE(zvtest::waitFor(
                    [&] {
                        return QSettings(run.settingsPath(), QSettings::IniFormat)
                                .contains("Audio Devices/Implementation");
                    },
                    30.0));
        }
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(milliseconds(15000)), 0) << run.ending();
        const QStringList warnings = run.logTexts().filter("the settings cannot be saved");
        if (c.problem) {
            ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
            EXPECT_EQ(warnings[0].toStdString(), line.toStdString());
            // Nothing took the place of what the settings file leads to.
            const QFileInfo place(path);
            if (place.isSymLink()) {
                EXPECT_FALSE(QFileInfo(place.symLinkTarget()).isFile());
            }
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            QSettings settings(run.settingsPath(), QSettings::IniFormat);
            EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "3.0.1");
        }
    }
    QFile::setPermissions(locked.path() + "/home",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(VarnuleAudio, TranslationsForTheUserInterfaceLanguage)
{
    const struct
    {
        const char *language;
        const char *line;
    } cases[] = {
            {"de", "main: Loaded translations"},
            {"fr", "main: Failed to load any translations for preferred language"},
    };
    for (const auto &c : cases) {
        const std::string locale
                = std::string(c.language) + "_" + (c.language[0] == 'd' ? "DE" : "FR");
        AppRun run({},
                   {{"LANGUAGE", c.language},
                    {"LC_ALL", locale + ".UTF-8"},
                    {"LANG", locale + ".UTF-8"}});
        runAndTerminate(run);
        const QStringList texts = run.logTexts();
        EXPECT_TRUE(texts.contains(c.line)) << texts.join('\n').toStdString();
        EXPECT_FALSE(
                texts.filter(QRegularExpression(
                                     QString("^main: Loading translations for current UI language "
                                             "\\[first of: %1.*\\]$")
                                             .arg(c.language)))
                        .isEmpty())
                << texts.join('\n').toStdString();
    }
}

TEST(VarnuleAudio, AnExceptionDuringStartUpEndsWithStatusOne)
{
    AppRun run({}, {{"VNA_TEST_HOOKS", "throw"}});
    EXPECT_EQ(run.run(), 1);
    const QStringList texts = run.logTexts();
    const int failure = texts.indexOf(
            "Uncaught exception at top level: Test hook: failure during start-up - exiting");
    ASSERT_GE(failure, 0) << texts.join('\n').toStdString();
    ASSERT_EQ(failure + 2, texts.size());
    EXPECT_TRUE(texts.last().startsWith("Debug log closed at "));
}

// A saved PortAudio device whose stream never starts (the library does not return): the window
// shows all the same, the device's failure is reported once the back-end gives up on it, and the
// user's quit still ends the run, both while the start is pending and after.
TEST(VarnuleAudio, APortAudioStartThatNeverReturnsHoldsNeitherTheWindowNorTheQuit)
{
    const QString failure = "Failed to create playback target: error is \"Failed to start "
                            "PortAudio stream: PortAudio did not answer within 2000 ms\"";
    for (const bool afterFailure : {false, true}) {
        SCOPED_TRACE(afterFailure ? "quit once the start has been given up"
                                  : "quit while the start is pending");
        AppRun run({}, {{"VNA_TEST_HOOKS", "hanging-portaudio"}});
        {
            QSettings settings(run.settingsPath(), QSettings::IniFormat);
            settings.setValue("Audio Devices/Implementation", "port");
            settings.setValue("Audio Devices/Playback Device", "default");
        }
        run.start();
        ASSERT_TRUE(run.waitUntilRunning()) << run.err();
        EXPECT_TRUE(run.logTexts().contains("main: Showed interface"));
        if (afterFailure) {
            // The open before the start scans ALSA's devices, which takes seconds under a
            // sanitizer on a busy machine; the start's own bound is 2 s.
            const auto end = Clock::now() + milliseconds(30000);
            while (Clock::now() < end && !run.logLines().join('\n').contains(failure)) {
                std::this_thread::sleep_for(milliseconds(20));
            }
        }
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(milliseconds(15000)), 0)
                << run.ending() << run.logLines().join('\n').toStdString();
        const QString log = run.logLines().join('\n');
        // A quit while the start is pending waits for the device 2 s at most: the back-end gives
        // the start up within that, or the quit gives up the open (when the start began later
        // than the quit, after PortAudio's look at the ALSA devices).
        const bool startGivenUp = log.contains("PortAudioIO: WARNING: PortAudio did not return "
                                               "from the stream's start within 2000 ms");
        EXPECT_TRUE(startGivenUp
                    || (!afterFailure
                        && log.contains("Processor::selectPlaybackDevice: The playback target "
                                        "was still being created 2000 ms after the quit")))
                << log.toStdString();
        if (afterFailure) {
            EXPECT_TRUE(log.contains(failure)) << log.toStdString();
        }
    }
}

// A saved PortAudio device, with a JACK server running at start-up (PortAudio's JACK host then
// holds a client on it) that goes away under the running program, or goes and comes back: the
// user's quit still ends the run with status 0 after the whole tear-down, which saves the
// settings that only the window and the processor write when they are destroyed.
TEST(VarnuleAudio, AQuitAfterTheJackServerHasGoneEndsNormally)
{
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "the server stopped and started again" : "the server stopped");
        zvtest::JackServer server("vna-gone-" + std::to_string(getpid())
                                  + (back ? "-back" : "-stopped"));
        ASSERT_TRUE(server.running());

        AppRun run({}, {{"JACK_DEFAULT_SERVER", server.name()}});
        {
            QSettings settings(run.settingsPath(), QSettings::IniFormat);
            settings.setValue("Audio Devices/Implementation", "port");
            settings.setValue("Audio Devices/Playback Device", "default");
        }
        run.start();
        ASSERT_TRUE(run.waitUntilRunning()) << run.err();
        // The device opens after the window shows; the ALSA scan before it takes seconds under
        // a sanitizer on a busy machine.
        ASSERT_TRUE(zvtest::waitFor(
                [&] {
                    return run.logLines().join('\n').contains("PortAudioIO: started successfully");
                },
                30.0))
                << run.logLines().join('\n').toStdString();

        server.stop();
        if (back) {
            ASSERT_TRUE(server.start());
        }
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(milliseconds(15000)), 0)
                << run.ending() << "\n"
                << run.err() << run.logLines().join('\n').toStdString();
        // The device is closed during the tear-down: by the main thread, or by the device
        // worker when the quit came while it was still setting the device going.
        expectInOrder(run.logTexts("[^\\]]+"),
                      {"Signal 15 caught, exiting", "main: Application closed, cleaning up",
                       "PortAudioIO: closed", "main: Done"});
        const QStringList texts = run.logTexts();
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_TRUE(texts.last().startsWith("Debug log closed at "));
        QSettings settings(run.settingsPath(), QSettings::IniFormat);
        EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "3.0.1");
        EXPECT_TRUE(settings.contains("General/looping"));
    }
}

// A saved JACK device whose server stops answering (SIGSTOP) as the program starts: the JACK
// client library's open waits for the server's reply for as long as the server is stopped. The
// window shows all the same, and the user's quit ends the run with status 0 within a bounded
// time, having given the open up; the settings that the tear-down writes are saved.
TEST(VarnuleAudio, AQuitWhileTheJackServerDoesNotAnswerTheDevicesOpenEndsInBoundedTime)
{
    zvtest::JackServer server("vna-stopped-" + std::to_string(getpid()));
    ASSERT_TRUE(server.running());
    AppRun run({}, {{"JACK_DEFAULT_SERVER", server.name()}});
    {
        QSettings settings(run.settingsPath(), QSettings::IniFormat);
        settings.setValue("Audio Devices/Implementation", "jack");
        settings.setValue("Audio Devices/Playback Device", "Default Connection");
    }
    ASSERT_TRUE(server.pause());
    run.start();
    ASSERT_TRUE(run.waitUntilRunning()) << run.err();
    EXPECT_TRUE(run.logTexts().contains("main: Showed interface"));
    ASSERT_TRUE(zvtest::waitFor(
            [&] { return run.logLines().join('\n').contains("JACKAudioIO: starting"); }, 30.0))
            << run.logLines().join('\n').toStdString();
    // Long enough for the open to be waiting for the server.
    std::this_thread::sleep_for(milliseconds(300));
    const auto signalled = Clock::now();
    run.signal(SIGTERM);
    const int status = run.wait(milliseconds(15000));
    const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - signalled).count();
    server.resume();
    EXPECT_EQ(status, 0) << run.ending() << "\n"
                         << run.err() << run.logLines().join('\n').toStdString();
    // The open is waited for 2 s; the rest of the tear-down takes well under a second, and the
    // sanitizers' unmapping of their shadow memory a few more on a loaded machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(ms, 8000);
#else
    EXPECT_LT(ms, 5000);
#endif
    const QString log = run.logLines().join('\n');
    EXPECT_TRUE(log.contains("Processor::selectPlaybackDevice: The playback target was still "
                             "being created 2000 ms after the quit; it is left to finish by "
                             "itself"))
            << log.toStdString();
    EXPECT_FALSE(log.contains("JACKAudioIO: started successfully")) << log.toStdString();
    // The open left running ends with the process, which does not destroy what it still uses,
    // and what it logs late reaches neither the debug log's closing line nor the terminal.
    EXPECT_EQ(run.err().find("JACK"), std::string::npos) << run.err();
    const QStringList texts = run.logTexts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_TRUE(texts.last().startsWith("Debug log closed at "));
    EXPECT_TRUE(QSettings(run.settingsPath(), QSettings::IniFormat).contains("General/looping"));
    std::cout << "ended " << ms << " ms after its signal\n";
}

// Terminations that land while every thread is writing to the debug log: each run must end
// with status 0 within 2 s of its signal, with the signal's line in its log.
TEST(VarnuleAudio, TwoHundredTerminationsWhileLoggingHeavily)
{
    constexpr int runs = 200;
    // Leave half the machine to the programs under test.
    const int parallel = int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitized process needs a good part of a second just to unmap its shadow memory at
    // exit, more on a loaded machine; the optimised build ends within about 0.1 s.
    constexpr long boundMs = 6000;
#else
    constexpr long boundMs = 2000;
#endif
    // Start-up lists the audio devices, and PortAudio's look at ALSA's "jack" device opens and
    // closes a JACK client inside the program. While a JACK server runs and other clients come
    // and go, the JACK client library now and then never returns from that close: it waits for
    // a lock that one of its own threads held when the library cancelled it. A program that
    // only calls Pa_Initialize and Pa_Terminate hangs there as often (1 start in 100 to 300 with
    // four at once on two cores). These runs measure how the program ends, so they start with
    // no JACK server to be found and play through PulseAudio.
    const std::string noJackServer = "vna-none-" + std::to_string(getpid());
    struct Outcome
    {
        int status = -3;
        long msAfterSignal = 0;
        bool signalLine = false, closingLine = false, flooded = false;
        std::string err;
    };
    std::vector<Outcome> outcomes(runs);
    std::vector<std::thread> drivers;
    for (int d = 0; d < parallel; ++d) {
        drivers.emplace_back([d, parallel, &outcomes, &noJackServer] {
            std::mt19937 random(20221 + d);
            std::uniform_int_distribution<int> delayMs(0, 40);
            for (int r = d; r < runs; r += parallel) {
                Outcome &outcome = outcomes[size_t(r)];
                // The leak check that AddressSanitizer makes at exit takes the better part
                // of a second on its own; these runs measure how fast the program ends.
                const char *asan = getenv("ASAN_OPTIONS");
                AppRun run({},
                           {{"VNA_TEST_HOOKS", "flood"},
                            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"},
                            {"JACK_DEFAULT_SERVER", noJackServer}});
                run.start();
                if (!run.waitUntilRunning()) {
                    outcome.err = "not running (" + run.ending() + "): " + run.err();
                    continue;
                }
                std::this_thread::sleep_for(milliseconds(delayMs(random)));
                const auto signalled = Clock::now();
                run.signal(SIGTERM);
                outcome.status = run.wait(milliseconds(10000));
                outcome.msAfterSignal = long(
                        std::chrono::duration_cast<milliseconds>(Clock::now() - signalled).count());
                QFile log(run.logPath());
                const QByteArray text
                        = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
                outcome.signalLine = text.contains(" [Main]: Signal 15 caught, exiting\n");
                const int lastLine = text.lastIndexOf('\n', -2);
                outcome.closingLine
                        = text.mid(lastLine + 1).contains(" [Main]: Debug log closed at ");
                outcome.flooded = text.contains(" [Flood1]: flood line ");
                outcome.err = run.err();
            }
        });
    }
    for (std::thread &driver : drivers) {
        driver.join();
    }
    long slowest = 0;
    int flooded = 0;
    for (int r = 0; r < runs; ++r) {
        const Outcome &o = outcomes[size_t(r)];
        EXPECT_EQ(o.status, 0) << "run " << r << ": " << o.err;
        EXPECT_LE(o.msAfterSignal, boundMs) << "run " << r;
        EXPECT_TRUE(o.signalLine) << "run " << r;
        EXPECT_TRUE(o.closingLine) << "run " << r;
        flooded += o.flooded ? 1 : 0;
        slowest = std::max(slowest, o.msAfterSignal);
    }
    // A signal sent at once can come before the writers have started.
    EXPECT_GT(flooded, runs * 3 / 4) << "runs in which the writers were logging";
    std::cout << "slowest end after its signal: " << slowest << " ms; " << flooded
              << " runs with the writers logging\n";
}

} // namespace
