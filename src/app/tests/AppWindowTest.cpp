// The whole application on the X server of the test services, playing to the PulseAudio null
// sink, driven by real key presses (xdotool): started with a file, it shows its window with the
// file loaded, plays, and ends with Ctrl+W or a termination signal with its settings saved.
#include "AppRun.h"
#include "AudioServices.h"
#include "GlLibraries.h"
#include "ToneFile.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Runs a tool and returns its standard output, trimmed; empty when it failed.
QString tool(const QString &program, const QStringList &arguments, int timeoutMs = 20000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0) {
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

class AppWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_display = qgetenv("VNA_XVFB_DISPLAY");
        if (m_display.isEmpty()) {
            GTEST_SKIP() << "needs the X server of the test services (VNA_XVFB_DISPLAY)";
        }
        qputenv("DISPLAY", m_display);
    }

    std::map<std::string, std::string> environment() const
    {
        return {{"DISPLAY", m_display.toStdString()}, {"QT_QPA_PLATFORM", "xcb"}};
    }

    // Starts the run on the PulseAudio null sink (the server's default sink; by default through
    // PulseAudio's back-end) and waits for its window; returns the window's id.
    QString startAndFindWindow(AppRun &run, const QString &implementation = "pulse",
                               const QString &device = "Default Device")
    {
        {
            QSettings settings(run.settingsPath(), QSettings::IniFormat);
            settings.setValue("Audio Devices/Implementation", implementation);
            settings.setValue("Audio Devices/Playback Device", device);
        }
        run.start();
        EXPECT_TRUE(run.waitUntilRunning()) << run.err();
        const QString id = tool("xdotool",
                                {"search", "--sync", "--onlyvisible", "--pid",
                                 QString::number(run.pid()), "--name", "Varnule Audio"})
                                   .section('\n', 0, 0);
        EXPECT_FALSE(id.isEmpty());
        EXPECT_EQ(tool("xdotool", {"getwindowname", id}), "Varnule Audio");
        // No window manager runs on the test server: give the window the keyboard directly.
        tool("xdotool", {"windowfocus", "--sync", id});
        // The program's window set up no GL driver.
        EXPECT_EQ(vnatest::glDriversOf(std::to_string(run.pid())), "");
        return id;
    }

    void key(const QString &id, const QString &keys)
    {
        tool("xdotool", {"windowfocus", "--sync", id});
        tool("xdotool", {"key", "--clearmodifiers", keys});
    }

    static bool waitForLog(const AppRun &run, const QString &text, int timeoutMs = 20000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (run.logLines().join('\n').contains(text)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    QByteArray m_display;
};

TEST_F(AppWindow, StartsWithTheFileLoadedAndEndsWithCtrlW)
{
    AppRun run({"tone.wav"}, environment());
    ASSERT_TRUE(writeToneFile(run.homePath() + "/tone.wav", 3.0));
    const QString id = startAndFindWindow(run);
    ASSERT_FALSE(id.isEmpty());
    // The track name is recorded under the file's absolute path.
    {
        QSettings settings(run.settingsPath(), QSettings::IniFormat);
        settings.beginGroup("Track Name");
        EXPECT_EQ(settings.allKeys(), QStringList({run.homePath().mid(1) + "/tone.wav"}));
        EXPECT_EQ(settings.value(settings.allKeys().value(0)).toString(), "tone");
    }
    // A picture of the window as the user sees it.
    tool("import", {"-window", id, QString(VNA_SCREEN_DIR) + "/app-window.png"});

    // Play is enabled: the space bar starts playback, which the callback thread logs.
    key(id, "space");
    EXPECT_TRUE(waitForLog(run, "[Playback]: ")) << run.logLines().join('\n').toStdString();
    key(id, "space");

    key(id, "ctrl+w");
    EXPECT_EQ(run.wait(milliseconds(20000)), 0) << run.err();
    const QStringList texts = run.logTexts();
    const QStringList expected = {
            "Varnule Audio v3.0.1 (Linux 64-bit, Intel) starting",
            "main: Created processor",
            "main: Created interface",
            "main: Showed interface",
            "main: Opening file argument from command line: tone.wav",
            "Processor::open: Succeeded",
            "main: And we're running",
            "main: Application closed, cleaning up",
            "main: Done",
            "Debug log closed at ",
    };
    expectInOrder(texts, expected);
    QSettings settings(run.settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "3.0.1");
}

// A saved PortAudio device: ALSA's "default" device, which goes to the PulseAudio server. It is
// opened while the window is already up, plays at the sink, and none of ALSA's messages (nor the
// JACK client library's, which ALSA's "jack" device loads) reach the terminal.
TEST_F(AppWindow, ASavedPortAudioDevicePlaysAtTheSinkAndTheTerminalStaysQuiet)
{
    AppRun run({"tone.wav"}, environment());
    ASSERT_TRUE(writeToneFile(run.homePath() + "/tone.wav", 20.0));
    zvtest::MonitorRecorder recorder("vna_null.monitor");
    ASSERT_TRUE(recorder.waitForData());
    const QString id = startAndFindWindow(run, "port", "default");
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(waitForLog(run, "Processor::selectPlaybackDevice: Created playback target"))
            << run.logLines().join('\n').toStdString();
    EXPECT_TRUE(run.logLines().join('\n').contains("PortAudioIO: started successfully"));
    recorder.clear();
    key(id, "space");
    ASSERT_TRUE(waitForLog(run, "PortAudioIO: resumed")) << run.logLines().join('\n').toStdString();
    std::this_thread::sleep_for(milliseconds(2500));
    // The tone's level is 8000 / 32768.
    EXPECT_NEAR(recorder.peakOfLast(48000), 0.244f, 0.03f);
    key(id, "ctrl+w");
    EXPECT_EQ(run.wait(milliseconds(20000)), 0) << run.err();
    const std::string terminal = run.out() + run.err();
    EXPECT_EQ(terminal.find("ALSA lib"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("jack"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("JACK"), std::string::npos) << terminal;
    // They went to the debug log instead.
    EXPECT_TRUE(run.logLines().join('\n').contains("PortAudioIO: ALSA lib "))
            << run.logLines().join('\n').toStdString();
    // And the device stays saved.
    QSettings settings(run.settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value("Audio Devices/Implementation").toString(), "port");
    EXPECT_EQ(settings.value("Audio Devices/Playback Device").toString(), "default");
}

TEST_F(AppWindow, TerminationDuringPlaybackSavesTheSettings)
{
    AppRun run({"tone.wav"}, environment());
    ASSERT_TRUE(writeToneFile(run.homePath() + "/tone.wav", 20.0));
    const QString id = startAndFindWindow(run);
    ASSERT_FALSE(id.isEmpty());
    key(id, "l"); // looping on, so that the processor has a setting of its own to save
    key(id, "space");
    ASSERT_TRUE(waitForLog(run, "[Playback]: ")) << run.logLines().join('\n').toStdString();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(milliseconds(20000)), 0)
            << run.err() << run.logLines().join('\n').toStdString();
    const QStringList texts = run.logTexts();
    EXPECT_TRUE(texts.contains("Signal 15 caught, exiting"));
    EXPECT_TRUE(texts.contains("main: Done"));
    QSettings settings(run.settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "3.0.1");
    EXPECT_TRUE(settings.value("General/looping").toBool());
}

} // namespace
