// The main window with the real processor, playing to the PulseAudio null sink of the test
// services: themes and their settings, the shortcut table, opening files by every route, the
// device list, and the settings the window leaves behind.
#include "Interface.h"
#include "LogCallbacks.h"
#include "StartupWiring.h"
#include "VNAApplication.h"
#include "processor/Processor.h"

#include "QtLeakSuppressions.h"
#include "RealTimeBuild.h"
#include "ToneFile.h"
#include "WindowTestSupport.h"

#include "base/RecentFiles.h"
#include "halvorngui/ComboThing.h"
#include "halvorngui/DraggableRangeProgressBar.h"
#include "halvorngui/LevelControl.h"

#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileOpenEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

QVariant setting(const QString &group, const QString &key)
{
    QSettings settings;
    settings.beginGroup(group);
    return settings.value(key);
}

QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

using vnatest::onNextMessageBox;

// The longest the window may keep an event waiting during a device change. The sanitizers make
// the window's own work (painting, the poll) several times slower; a device change that held the
// window would hold it 0.5 to 6 s.
constexpr qint64 kLongestWaitMs = vnatest::kRealTimeBuild ? 50 : 150;

// How long the GUI thread keeps its events waiting, from construction on: a timer's events every
// 5 ms, and the longest time between two of them.
class LongestWait
{
public:
    LongestWait()
    {
        m_beat.setInterval(5);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_beat.start();
    }
    qint64 elapsed() const { return m_clock.elapsed(); }
    qint64 longest() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    QTimer m_beat;
    qint64 m_last = 0, m_longest = 0;
};

} // namespace

class InterfaceTest
    : public QObject
    , protected vnatest::WindowFixture
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_tone;

    QPushButton *button(const char *name) { return m_window->findChild<QPushButton *>(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.filePath("tone.wav");
        QVERIFY(writeToneFile(m_tone, 2.0));
        startProcessor();
    }

    void init() { showWindow(Shown::Active); }

    void cleanup() { closeWindow(); }

    void cleanupTestCase() { m_processor.reset(); }

    void systemTheme_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<int>("theme");
        QTest::newRow("mid grey is light") << QColor(128, 128, 128) << 0;
        QTest::newRow("just below is dark") << QColor(127, 127, 127) << 2;
        QTest::newRow("dark blue") << QColor(10, 10, 40) << 1;
        QTest::newRow("white") << QColor(255, 255, 255) << 0;
        QTest::newRow("black") << QColor(0, 0, 0) << 2;
    }

    void systemTheme()
    {
        QFETCH(QColor, window);
        QFETCH(int, theme);
        QCOMPARE(VNA::Interface::systemThemeForColour(window), theme);
    }

    void themeTexts()
    {
        using I = VNA::Interface;
        const std::vector<std::pair<I::Theme, QString>> table = {
                {I::Auto, "auto"}, {I::Day, "day"}, {I::Evening, "evening"}, {I::Night, "night"}};
        for (const auto &[theme, text] : table) {
            QCOMPARE(I::themeToText(theme), text);
            QCOMPARE(I::themeFromText(text), theme);
        }
        QCOMPARE(I::themeFromText("Night"), I::Day);
        QCOMPARE(I::themeFromText(""), I::Day);
        QCOMPARE(I::effectiveThemeFor(I::Auto, 0), I::Day);
        QCOMPARE(I::effectiveThemeFor(I::Auto, 1), I::Evening);
        QCOMPARE(I::effectiveThemeFor(I::Auto, 2), I::Night);
        QCOMPARE(I::effectiveThemeFor(I::Night, 0), I::Night);
    }

    // The selector's items, the stored text (the requested theme, also for Auto) and the style
    // sheet in force.
    void themeSettings()
    {
        QCOMPARE(setting("General", "theme").toString(), QString("day"));
        QVERIFY(qApp->styleSheet().contains("#ffffff"));

        QMetaObject::invokeMethod(m_window.get(), "themeOptChanged", Q_ARG(int, 2));
        QCOMPARE(m_window->getTheme(), VNA::Interface::Night);
        QCOMPARE(setting("General", "theme").toString(), QString("night"));
        QVERIFY(qApp->styleSheet().contains("#181818"));

        QMetaObject::invokeMethod(m_window.get(), "themeOptChanged", Q_ARG(int, 1));
        QCOMPARE(setting("General", "theme").toString(), QString("evening"));
        QVERIFY(qApp->styleSheet().contains("#1b3d61"));

        m_window->setTheme(VNA::Interface::Auto);
        QCOMPARE(setting("General", "theme").toString(), QString("auto"));
        QCOMPARE(m_window->getTheme(), VNA::Interface::Auto);

        // A new window applies the stored theme.
        {
            QSettings settings;
            settings.setValue("General/theme", "night");
        }
        showWindow(Shown::Active);
        QCOMPARE(m_window->getTheme(), VNA::Interface::Night);
        // Any other text gives the day theme.
        {
            QSettings settings;
            settings.setValue("General/theme", "sunset");
        }
        showWindow(Shown::Active);
        QCOMPARE(m_window->getTheme(), VNA::Interface::Day);
        QCOMPARE(setting("General", "theme").toString(), QString("day"));
    }

    // The extras panel survives a theme change, and the compact width is the same with it shown
    // or hidden when the theme changes.
    void extrasAndThemes()
    {
        auto *more = button("more");
        QVERIFY(more);
        const int compact = m_window->width();
        more->click();
        QVERIFY(more->isChecked());
        const int wide = m_window->width();
        QVERIFY(wide > compact);
        m_window->setTheme(VNA::Interface::Evening);
        QCOMPARE(m_window->width(), wide);
        more->click();
        QVERIFY(!more->isChecked());
        QCOMPARE(m_window->width(), compact);
        m_window->setTheme(VNA::Interface::Day);
    }

    void deviceList()
    {
        const QStringList labels = m_window->getDeviceLabels();
        QVERIFY(!labels.isEmpty());
        QCOMPARE(labels.first(), QString("(auto)"));
        // The device was opened, so its names are stored ("(auto)" has none).
        QTRY_VERIFY(setting("Audio Devices", "Implementation").isValid());
        QCOMPARE(setting("Audio Devices", "Playback Device").toString(), QString());

        // The PulseAudio entry is the server's default sink, the null sink; choosing it stores
        // its names, and the window's stream plays into the null sink.
        const int index = labels.indexOf(QRegularExpression(".*PulseAudio.*"));
        QVERIFY2(index > 0, qPrintable(labels.join(" | ")));
        QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, index));
        QTRY_COMPARE_WITH_TIMEOUT(setting("Audio Devices", "Implementation").toString(),
                                  QString("pulse"), 10000);
        const QString deviceName = setting("Audio Devices", "Playback Device").toString();
        QVERIFY(!deviceName.isEmpty());
        const QString sinks = pactl({"list", "short", "sinks"});
        const QString nullSink = sinks.section('\n', 0, 0).section('\t', 0, 0);
        QVERIFY2(sinks.section('\t', 1, 1) == "vna_null", qPrintable(sinks));
        const QString inputs = pactl({"list", "short", "sink-inputs"});
        QVERIFY2(inputs.section('\t', 1, 1) == nullSink, qPrintable(inputs));

        // A new window opens the stored device again.
        showWindow(Shown::Active);
        QCOMPARE(QString::fromStdString(m_processor->getChosenDevice().deviceName), deviceName);
        QCOMPARE(QString::fromStdString(m_processor->getChosenDevice().implementation),
                 QString("pulse"));
    }

    // The choice is stored off the GUI thread; a window closed just after the answer has still
    // stored it, as the next run reads it at once.
    void aChoiceAnsweredJustBeforeTheWindowClosesIsStored()
    {
        QCOMPARE(setting("Audio Devices", "Implementation").toString(), QString("pulse"));
        QSignalSpy answered(m_processor.get(), &VNA::Processor::playbackDeviceSelected);
        QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, 0)); // (auto)
        QVERIFY(answered.wait(10000));
        m_window.reset();
        QCOMPARE(setting("Audio Devices", "Implementation").toString(), QString());
        QVERIFY(setting("Audio Devices", "Implementation").isValid());
        showWindow(Shown::Active);
    }

    // A choice that the window closes on (as the user's quit does) before it has been answered
    // is stored all the same: the quit gives the open up, and the choice would be lost.
    void aChoiceNotYetAnsweredWhenTheWindowClosesIsStored()
    {
        m_window.reset();
        QSettings().setValue("Audio Devices/Implementation", "");
        QSettings().setValue("Audio Devices/Playback Device", "");
        showWindow(Shown::Active); // opening "(auto)"
        const int index = m_window->getDeviceLabels().indexOf(QRegularExpression(".*PulseAudio.*"));
        QVERIFY(index > 0);
        QSignalSpy answered(m_processor.get(), &VNA::Processor::playbackDeviceSelected);
        QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, index));
        QCOMPARE(answered.count(), 0);
        m_window.reset();
        QCOMPARE(setting("Audio Devices", "Implementation").toString(), QString("pulse"));
        QVERIFY(!setting("Audio Devices", "Playback Device").toString().isEmpty());
        QVERIFY(answered.wait(10000));
        showWindow(Shown::Active);
    }

    // A device that cannot be opened is reported as plain text, and the stored choice stays.
    // PortAudio's device is opened while the window is already up, and its failure follows.
    void deviceFailureKeepsTheSettings_data()
    {
        QTest::addColumn<QString>("implementation");
        QTest::addColumn<QString>("device");
        QTest::newRow("pulse") << "pulse"
                               << "Default Device";
        // ALSA's "default" device goes to the PulseAudio server
        QTest::newRow("port") << "port"
                              << "default";
    }
    void deviceFailureKeepsTheSettings()
    {
        QFETCH(QString, implementation);
        QFETCH(QString, device);
        {
            QSettings settings;
            settings.setValue("Audio Devices/Implementation", implementation);
            settings.setValue("Audio Devices/Playback Device", device);
        }
        m_window.reset();
        // An open reads the environment on a thread of its own: the one in flight is waited for
        // before the environment changes.
        std::string ignored;
        m_processor->selectPlaybackDevice(VNA::Processor::PlaybackDevice{}, ignored);
        // No PulseAudio server, and no JACK server for ALSA's "jack" device, which PortAudio
        // takes when "default" (PulseAudio's) is not there.
        const QByteArray server = qgetenv("PULSE_SERVER");
        const QByteArray jack = qgetenv("JACK_DEFAULT_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
        qputenv("JACK_DEFAULT_SERVER", "vna-none");
        auto restore = qScopeGuard([&] {
            qputenv("PULSE_SERVER", server);
            qputenv("JACK_DEFAULT_SERVER", jack);
        });
        // kept by the watcher of message boxes, which outlives this test if no box comes
        struct Box
        {
            QString text;
            Qt::TextFormat format = Qt::RichText;
        };
        auto shown = std::make_shared<Box>();
        onNextMessageBox([shown](QMessageBox *box) {
            shown->text = box->text();
            shown->format = box->textFormat();
        });
        // exposed, not active: PortAudio's box may come while the window would be activated
        showWindow(Shown::Exposed);
        QTRY_VERIFY_WITH_TIMEOUT(!shown->text.isEmpty(), 20000);
        QVERIFY2(shown->text.startsWith("Failed to open audio device for playback"),
                 qPrintable(shown->text));
        QCOMPARE(shown->format, Qt::PlainText);
        QCOMPARE(setting("Audio Devices", "Implementation").toString(), implementation);
        QCOMPARE(setting("Audio Devices", "Playback Device").toString(), device);
    }

    // The device selector works while the device list is still being made. A JACK server that
    // does not answer (stopped) holds up the listing, since PortAudio's look at ALSA's "jack"
    // device talks to it; meanwhile the window offers "(auto)" and the saved device, and a
    // choice opens its device at once. The whole list arrives later with the choice kept.
    void chooseADeviceWhileTheListIsBeingMade()
    {
        m_window.reset();
        const QString name = QString("vna-stopped-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("JACK_DEFAULT_SERVER", name);
        QProcess jackd;
        jackd.setProcessEnvironment(env);
        jackd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        jackd.setStandardOutputFile(QProcess::nullDevice());
        jackd.start("jackd", {"-n", name, "-d", "dummy", "-r", "48000", "-p", "1024"});
        QVERIFY(jackd.waitForStarted());
        // The machine's JACK servers share one registry of eight places.
        if (jackd.waitForFinished(1000)) {
            QSKIP("jackd could not start another server (see its messages above)");
        }
        const auto stopJackd = qScopeGuard([&jackd] {
            ::kill(pid_t(jackd.processId()), SIGCONT);
            jackd.terminate();
            jackd.waitForFinished(10000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(
                [&env] {
                    QProcess lsp;
                    lsp.setProcessEnvironment(env);
                    lsp.start("jack_lsp", QStringList());
                    return lsp.waitForFinished(5000) && lsp.exitCode() == 0;
                }(),
                10000);
        ::kill(pid_t(jackd.processId()), SIGSTOP);

        {
            QSettings settings;
            settings.setValue("Audio Devices/Implementation", "pulse");
            settings.setValue("Audio Devices/Playback Device", "Default Device");
        }
        const QByteArray server = qgetenv("JACK_DEFAULT_SERVER");
        qputenv("JACK_DEFAULT_SERVER", name.toUtf8());
        VNA::Processor processor(m_logger);
        VNA::Interface window(&processor);
        qputenv("JACK_DEFAULT_SERVER", server);
        window.show();
        QCOMPARE(window.getDeviceLabels(),
                 QStringList({"(auto)", "1. PulseAudio Server: Default Device"}));
        QCOMPARE(QString::fromStdString(processor.getChosenDevice().implementation),
                 QString("pulse"));

        // Choose "(auto)" from the selector's menu: JACK is the test services' server again.
        Halvorn::ComboThing *selector = nullptr;
        for (Halvorn::ComboThing *combo : window.findChildren<Halvorn::ComboThing *>()) {
            if (combo->getItemText(0) == "(auto)") {
                selector = combo;
            }
        }
        QVERIFY(selector);
        QCOMPARE(selector->getCurrentIndex(), 1);
        QTimer::singleShot(50, [] {
            QWidget *menu = QApplication::activePopupWidget();
            if (menu) {
                QTest::keyClick(menu, Qt::Key_Down);
                QTest::keyClick(menu, Qt::Key_Return);
            }
        });
        QSignalSpy activated(selector, &Halvorn::ComboThing::activated);
        QTest::mouseClick(selector->findChild<QPushButton *>("combobutton"), Qt::LeftButton);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().toInt(), 0);
        QVERIFY(!processor.arePlaybackDevicesListed());
        QCOMPARE(processor.getChosenDevice().implementation, std::string());
        QTRY_COMPARE_WITH_TIMEOUT(setting("Audio Devices", "Implementation").toString(), QString(),
                                  10000);
        QCOMPARE(setting("Audio Devices", "Playback Device").toString(), QString());

        // Once the server answers, the whole list arrives and "(auto)" stays chosen.
        ::kill(pid_t(jackd.processId()), SIGCONT);
        QTRY_VERIFY_WITH_TIMEOUT(window.getDeviceLabels().size() > 2, 40000);
        const QStringList labels = window.getDeviceLabels();
        QCOMPARE(labels.mid(0, 2), QStringList({"(auto)", "1. PulseAudio Server: Default Device"}));
        QVERIFY2(labels.filter("PortAudio Driver").size() > 0, qPrintable(labels.join(" | ")));
        QVERIFY2(labels.last().contains("JACK Audio Connection Kit: No Connection"),
                 qPrintable(labels.join(" | ")));
        QCOMPARE(selector->getCurrentIndex(), 0);
        QCOMPARE(processor.getChosenDevice().implementation, std::string());
        QCOMPARE(setting("Audio Devices", "Implementation").toString(), QString());
    }

    // A device change never holds the window: the GUI thread goes on answering its events while
    // the old device fades out and closes and the new one opens, whether the servers answer or
    // not. Rows: the server of the old device, and that of the new one ("ours" is the test
    // services' server, "stopped" a server of the test's own that no longer runs, "gone" one
    // that was killed).
    void aDeviceChangeNeverHoldsTheWindow_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("while playing") << "ours"
                                       << "ours";
        QTest::newRow("the old device's server stopped") << "stopped"
                                                         << "ours";
        QTest::newRow("the old device's server gone") << "gone"
                                                      << "ours";
        QTest::newRow("the new device's server stopped") << "ours"
                                                         << "stopped";
    }
    void aDeviceChangeNeverHoldsTheWindow()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        const QString tone = m_dir.filePath("long.wav");
        if (!QFile::exists(tone)) {
            QVERIFY(writeToneFile(tone, 30.0));
        }
        // A server of the test's own, with a null sink of its own.
        QTemporaryDir runtime(QDir::tempPath() + "/vna-pulse-XXXXXX"); // no blank in the path
        const QString socket = runtime.filePath("native");
        QProcess pulse;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        pulse.setProcessEnvironment(env);
        pulse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pulse.setStandardOutputFile(QProcess::nullDevice());
        pulse.start("pulseaudio",
                    {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                     "--use-pid-file=no", "--load=module-native-protocol-unix socket=" + socket,
                     "--load=module-null-sink sink_name=vna_other rate=48000 channels=2"});
        QVERIFY(pulse.waitForStarted());
        const auto stopPulse = qScopeGuard([&pulse] {
            ::kill(pid_t(pulse.processId()), SIGCONT);
            pulse.kill();
            pulse.waitForFinished(10000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!pactl({"-s", "unix:" + socket, "info"}).isEmpty(), 10000);
        const QByteArray ours = qgetenv("PULSE_SERVER");
        const auto restoreServer = qScopeGuard([ours] { qputenv("PULSE_SERVER", ours); });
        const auto useServer = [&](const QString &which) {
            qputenv("PULSE_SERVER", which == "ours" ? ours : ("unix:" + socket).toUtf8());
        };

        const int pulseEntry
                = m_window->getDeviceLabels().indexOf(QRegularExpression(".*PulseAudio.*"));
        QVERIFY(pulseEntry > 0);
        QSignalSpy answered(m_processor.get(), &VNA::Processor::playbackDeviceSelected);
        useServer(from);
        QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, pulseEntry));
        (void)QTest::qWaitFor([&] { return answered.count() == 1; }, 20000);
        m_window->open(tone);
        QMetaObject::invokeMethod(m_window.get(), "play");
        QVERIFY(m_processor->isPlaying());
        QTest::qWait(1500); // the file is read and its tempo estimated

        if (from == "stopped") {
            ::kill(pid_t(pulse.processId()), SIGSTOP);
        } else if (from == "gone") {
            // The window says once that the server went away and stops; the user closes the
            // message and plays on before choosing the device again.
            vnatest::MessageBoxCloser boxes;
            pulse.kill();
            QVERIFY(pulse.waitForFinished(10000));
            QTRY_COMPARE_WITH_TIMEOUT(boxes.titles().size(), 1, 10000);
            QCOMPARE(boxes.titles().first(), QString("Sound server went away"));
            QVERIFY(!m_processor->isPlaying());
            QMetaObject::invokeMethod(m_window.get(), "play");
        } else if (to == "stopped") {
            ::kill(pid_t(pulse.processId()), SIGSTOP);
        }
        useServer(to);
        if (to == "stopped") {
            onNextMessageBox([](QMessageBox *) {});
        }

        // How long the window keeps its events waiting, from the choice (made from the event
        // loop, as a click on the menu is) until it is answered.
        answered.clear();
        LongestWait wait;
        QTimer::singleShot(0, m_window.get(), [this, pulseEntry] {
            QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, pulseEntry));
        });
        (void)QTest::qWaitFor([&] { return answered.count() == 1; }, 30000);
        const qint64 answer = wait.elapsed();
        QTest::qWait(200);
        const qint64 longest = wait.longest();
        qInfo("answered after %lld ms; the window's longest wait %lld ms", answer, longest);
        QVERIFY2(longest < kLongestWaitMs,
                 qPrintable(QString("the window waited %1 ms").arg(longest)));
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered.first().first().toBool(), to == "ours");
        QVERIFY(m_processor->isPlaying());
    }

    // A relative path is opened as the absolute path of the file, and every record of it uses
    // that path.
    void openRelativePath()
    {
        // A name whose first part looks like a URL scheme is a relative path all the same.
        const QString colon = m_dir.filePath("take:1.wav");
        QVERIFY(QFile::copy(m_tone, colon));
        const QString old = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        m_window->open("take:1.wav");
        QCOMPARE(m_processor->getFileName(), colon);
        QCOMPARE(setting("Track Name", colon).toString(), QString("take:1"));
        m_window->open("tone.wav");
        QDir::setCurrent(old);

        QCOMPARE(m_processor->getFileName(), m_tone);
        QCOMPARE(setting("Track Name", m_tone).toString(), QString("tone"));
        QCOMPARE(setting("General", "last-open-directory").toString(), m_dir.path());
        QCOMPARE(Halvorn::RecentFiles::getInstance()->getRecentFiles().front(), m_tone);
        QVERIFY(button("play")->isEnabled());
        QVERIFY(button("save")->isEnabled());
        QVERIFY(button("dragbutton")->isEnabled());
        auto *bar = m_window->findChild<QProgressBar *>("playprogress");
        QCOMPARE(bar->maximum(), 0);
    }

    // A name that looks like markup is shown as it is; the transport is disabled.
    void openFailureIsPlainText()
    {
        m_window->open(m_tone);
        const QString name = m_dir.filePath("<b>bold</b><img src=x>.wav");
        QString shown;
        Qt::TextFormat format = Qt::RichText;
        onNextMessageBox([&](QMessageBox *box) {
            shown = box->text();
            format = box->textFormat();
        });
        m_window->open(name);
        QCOMPARE(format, Qt::PlainText);
        QVERIFY2(shown.startsWith(QString("Could not open audio file \"%1\": ").arg(name)),
                 qPrintable(shown));
        QVERIFY(!button("play")->isEnabled());
        QVERIFY(!button("save")->isEnabled());
        QVERIFY(!button("dragbutton")->isEnabled());
    }

    // Nothing of the previous file plays on behind a disabled transport, nor shows as loaded:
    // the play button and the level meter are stopped (the processor stopped playing before it
    // gave up), and the play-position bar has no name, also once the poll would have run again.
    void failedOpenStopsPlayback()
    {
        m_window->open(m_tone);
        auto *bar = m_window->findChild<Halvorn::DraggableRangeProgressBar *>("playprogress");
        const auto name = [bar] {
            return bar->placeText(QFontMetrics(bar->font())).text;
        };
        auto *durFrom = m_window->findChild<QLineEdit *>("durfrom");
        QTRY_VERIFY(!durFrom->text().isEmpty());
        QCOMPARE(name(), QString("tone"));

        button("more")->click();
        auto *level = m_window->findChild<Halvorn::LevelControl *>("levelControl");
        const QImage stopped = level->grab().toImage();
        QMetaObject::invokeMethod(m_window.get(), "togglePlay");
        QVERIFY(m_processor->isPlaying());
        QCOMPARE(button("play")->toolTip(), QString("Pause"));
        QTRY_VERIFY_WITH_TIMEOUT(level->grab().toImage() != stopped, 5000); // the live level

        onNextMessageBox([](QMessageBox *) {});
        m_window->open(m_dir.filePath("missing.wav"));
        QVERIFY(!m_processor->isPlaying());
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY(level->grab().toImage() == stopped);
            QCOMPARE(button("play")->toolTip(), QString("Play"));
            QVERIFY(!bar->isTextVisible());
            QCOMPARE(name(), QString());
            QCOMPARE(bar->value(), bar->minimum());
            QVERIFY(bar->maximum() > bar->minimum()); // not busy
            QCOMPARE(durFrom->text(), QString());
            QTest::qWait(300);
        }
        QCOMPARE(m_processor->getTimeRatio(), 1.0);
    }

    // The device layer's word that the sound server has gone, which comes on one of its own
    // threads: the window shows playback stopped and says so once, with the way to reconnect.
    // While another device is being opened the word is about the one it replaces: nothing
    // changes.
    void aServerThatWentAwayStopsPlaybackAndIsSaidOnce()
    {
        m_window->open(m_tone);
        auto *durFrom = m_window->findChild<QLineEdit *>("durfrom");
        QTRY_VERIFY(!durFrom->text().isEmpty());
        QSignalSpy answered(m_processor.get(), &VNA::Processor::playbackDeviceSelected);
        QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, 0));
        QVERIFY(answered.wait(10000));
        QMetaObject::invokeMethod(m_window.get(), "togglePlay");
        QVERIFY(m_processor->isPlaying());
        QCOMPARE(button("play")->toolTip(), QString("Pause"));

        vnatest::MessageBoxCloser boxes;
        std::thread([this] { m_processor->audioServerGone(); }).join();
        QTRY_COMPARE(boxes.titles().size(), 1);
        QVERIFY(!m_processor->isPlaying());
        QCOMPARE(button("play")->toolTip(), QString("Play"));
        QCOMPARE(boxes.titles().first(), QString("Sound server went away"));
        QCOMPARE(boxes.texts().first(),
                 QString("The sound server that the audio device played through went away, and "
                         "playback has stopped.\n\nTo reconnect, choose the device again in "
                         "the device menu (under the detailed options)."));
        QTest::qWait(200);
        QCOMPARE(boxes.titles().size(), 1);

        // a device change under way (its answer may come during the wait below)
        const int answers = answered.count();
        QMetaObject::invokeMethod(m_window.get(), "togglePlay");
        QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, 0));
        std::thread([this] { m_processor->audioServerGone(); }).join();
        QTest::qWait(200);
        QCOMPARE(boxes.titles().size(), 1);
        QVERIFY(m_processor->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(answered.count() > answers, 10000);
    }

    // The tempo and target-duration boxes show nothing of the previous file once another is
    // opened: nothing after an open that failed, also once the poll would have run again, and
    // nothing while the new file loads, until its own are known (at twice the speed, half its
    // duration and twice its tempo). Blank, the boxes keep their place in the layout.
    void openShowsNothingOfThePreviousFile_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("a failed open") << true;
        QTest::newRow("an open") << false;
    }

    void openShowsNothingOfThePreviousFile()
    {
        QFETCH(bool, fails);
        const QString other = m_dir.filePath("other.wav");
        QVERIFY(writeToneFile(other, 3.0));
        auto *durFrom = m_window->findChild<QLineEdit *>("durfrom");
        auto *durTo = m_window->findChild<QDoubleSpinBox *>("targetDuration");
        auto *bpmFrom = m_window->findChild<QDoubleSpinBox *>("sourceTempo");
        auto *bpmTo = m_window->findChild<QDoubleSpinBox *>("targetTempo");
        m_window->open(m_tone);
        QTRY_COMPARE(durTo->text(), QString("2.0000 sec"));
        QTRY_VERIFY(!bpmTo->text().isEmpty());
        QVERIFY(!bpmFrom->text().isEmpty());
        const QSize sizes[] = {durTo->sizeHint(), bpmFrom->sizeHint(), bpmTo->sizeHint()};
        m_processor->setTimeRatio(0.5);
        const auto restore = qScopeGuard([this] { m_processor->setTimeRatio(1.0); });

        if (fails) {
            onNextMessageBox([](QMessageBox *) {});
        }
        m_window->open(fails ? m_dir.filePath("missing.wav") : other);
        for (int pass = 0; pass < (fails ? 2 : 1); ++pass) {
            QCOMPARE(durFrom->text(), QString());
            QCOMPARE(durTo->text(), QString());
            QCOMPARE(bpmFrom->text(), QString());
            QCOMPARE(bpmTo->text(), QString());
            QTest::qWait(fails ? 300 : 0);
        }
        QCOMPARE(durTo->sizeHint(), sizes[0]);
        QCOMPARE(bpmFrom->sizeHint(), sizes[1]);
        QCOMPARE(bpmTo->sizeHint(), sizes[2]);
        if (!fails) {
            QTRY_COMPARE(durTo->text(), QString("1.5000 sec"));
            QCOMPARE(durFrom->text(), QString("3.0000"));
            QTRY_VERIFY(!bpmFrom->text().isEmpty());
            QCOMPARE(bpmTo->text(), QString("%1 bpm").arg(bpmFrom->value() * 2, 0, 'f', 1));
        }
    }

    // A folder is not a regular file: it is refused before the processor sees it.
    void openFolderFails()
    {
        QString shown;
        onNextMessageBox([&](QMessageBox *box) { shown = box->text(); });
        m_window->open(m_dir.path());
        QVERIFY2(shown.contains("Not a regular file"), qPrintable(shown));
    }

    // Every key of the table reaches exactly one shortcut, and nothing is ambiguous.
    void shortcutTable()
    {
        QList<QKeySequence> expected;
        for (auto key : {QKeySequence::Open, QKeySequence::Save, QKeySequence::SaveAs,
                         QKeySequence::HelpContents, QKeySequence::Close}) {
            expected += QKeySequence::keyBindings(key);
        }
        expected += VNA::Interface::openMostRecentKeys();
        for (const char *key :
             {" ", "p", "l", "Home", "a", "s", "d", "Up", "Down", "Left", "Right"}) {
            expected << QKeySequence(key);
        }
        expected = VNA::Interface::distinctKeys(expected);
        QVERIFY(expected.contains(QKeySequence("Ctrl+R")));
        QVERIFY(expected.contains(QKeySequence("F5")));

        const QList<QShortcut *> shortcuts = m_window->findChildren<QShortcut *>();
        for (const QKeySequence &key : expected) {
            int count = 0;
            for (QShortcut *shortcut : shortcuts) {
                count += shortcut->key() == key ? 1 : 0;
            }
            QVERIFY2(count == 1, qPrintable(key.toString()));
        }
        QCOMPARE(shortcuts.size(), expected.size());

        // Pressing each key fires its shortcut once, and only that one. Close last.
        std::vector<std::unique_ptr<QSignalSpy>> spies, ambiguous;
        for (QShortcut *shortcut : shortcuts) {
            spies.push_back(std::make_unique<QSignalSpy>(shortcut, &QShortcut::activated));
            ambiguous.push_back(
                    std::make_unique<QSignalSpy>(shortcut, &QShortcut::activatedAmbiguously));
        }
        m_window->open(m_tone);
        // The open dialog (the Open key) is modal: close it as soon as it shows.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
        });
        closer.start(20);
        const QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
        for (const QKeySequence &key : expected) {
            if (closeKeys.contains(key)) {
                continue;
            }
            // (A dialog that was shown and closed leaves no window active.)
            QApplication::setActiveWindow(m_window.get());
            QTest::keySequence(m_window.get(), key);
            for (int i = 0; i < shortcuts.size(); ++i) {
                const int want = shortcuts[i]->key() == key ? 1 : 0;
                QVERIFY2(spies[i]->count() == want, qPrintable(key.toString()));
                QCOMPARE(ambiguous[i]->count(), 0);
                spies[i]->clear();
            }
        }
        QVERIFY(m_window->isVisible());
        QTest::keySequence(m_window.get(), closeKeys.first());
        QVERIFY(!m_window->isVisible());
    }

    // Space plays and pauses; "l" flips the loop button and the processor's flag together.
    void transportKeys()
    {
        m_window->open(m_tone);
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QVERIFY(m_processor->isPlaying());
        QTest::keyClick(m_window.get(), Qt::Key_P);
        QVERIFY(!m_processor->isPlaying());

        auto *loop = button("loop");
        const bool looping = m_processor->isLooping();
        QCOMPARE(loop->isChecked(), looping);
        QTest::keyClick(m_window.get(), Qt::Key_L);
        QCOMPARE(loop->isChecked(), !looping);
        QCOMPARE(m_processor->isLooping(), !looping);
        QTest::keyClick(m_window.get(), Qt::Key_L);
        QCOMPARE(loop->isChecked(), looping);
        QCOMPARE(m_processor->isLooping(), looping);
    }

    // Every key of "open most recent" opens the newest recent file.
    void openMostRecentKeys()
    {
        const QString other = m_dir.filePath("other.wav");
        QVERIFY(writeToneFile(other, 0.5));
        for (const QKeySequence &key : VNA::Interface::openMostRecentKeys()) {
            m_window->open(m_tone);
            m_window->open(other);
            Halvorn::RecentFiles::getInstance()->addFile(m_tone);
            QTest::keySequence(m_window.get(), key);
            QCOMPARE(m_processor->getFileName(), m_tone);
        }
    }

    void lastRunVersion()
    {
        {
            QSettings settings;
            settings.setValue("Version/Last Run Version", "");
        }
        m_window.reset();
        QCOMPARE(setting("Version", "Last Run Version").toString(), QString("3.0.1"));
    }

    void shrink()
    {
        QWidget widget;
        QFont font = widget.font();
        for (const auto &[before, after] : {std::make_pair(10, 8), std::make_pair(9, 7)}) {
            font.setPointSize(before);
            widget.setFont(font);
            VNA::Interface::shrink(&widget);
            QCOMPARE(widget.font().pointSize(), after);
        }
        // A font sized in pixels shrinks by its pixel size.
        font.setPixelSize(15);
        widget.setFont(font);
        VNA::Interface::shrink(&widget);
        QCOMPARE(widget.font().pixelSize(), 12);
    }

    // Start-up's wiring: a relative command-line path and a file-open event for the same file
    // give the same absolute keys; a file-open event before the window exists is opened first.
    void wiringPaths()
    {
        m_window.reset();
        auto *app = qobject_cast<VNAApplication *>(qApp);
        QVERIFY(app);
        {
            QSettings settings;
            settings.remove("Track Name");
        }
        const QString other = m_dir.filePath("pending.wav");
        QVERIFY(writeToneFile(other, 0.5));
        QFileOpenEvent early(other);
        QCoreApplication::sendEvent(app, &early);
        QCOMPARE(app->pendingFile(), other);

        const QString old = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        StartupWiring wiring;
        wiring.setUp(*app, 1, {"tone.wav", "ignored.wav"});
        QDir::setCurrent(old);
        QVERIFY(app->pendingFile().isEmpty());
        QCOMPARE(wiring.getProcessor()->getFileName(), m_tone);

        QFileOpenEvent event(QUrl::fromLocalFile(m_tone));
        QCoreApplication::sendEvent(app, &event);
        QCOMPARE(wiring.getProcessor()->getFileName(), m_tone);

        QSettings settings;
        settings.beginGroup("Track Name");
        QStringList keys = settings.allKeys();
        keys.sort();
        // QSettings turns the slashes of a key into its group separators.
        QStringList expected = {other.mid(1), m_tone.mid(1)};
        expected.sort();
        QCOMPARE(keys, expected);
        settings.endGroup();
        wiring.tearDown(*app);
        QVERIFY(!app->hasFileOpenTarget());
    }

    // A choice made while PortAudio's start of the device chosen before it never returns: the
    // window goes on answering, and the new device opens once the back-end has given the start
    // up. (Last: PortAudio is not called again in this process.)
    void aDeviceChangeDoesNotWaitForAPortAudioStartThatNeverReturns()
    {
#ifdef VNA_HAVE_PORTAUDIO
        QTRY_VERIFY_WITH_TIMEOUT(m_window->getDeviceLabels().filter("PortAudio").size() > 0, 60000);
        const QStringList labels = m_window->getDeviceLabels();
        const int port = labels.indexOf(QRegularExpression(".*PortAudio Driver: default$"));
        const int pulseEntry = labels.indexOf(QRegularExpression(".*PulseAudio.*"));
        QVERIFY2(port > 0 && pulseEntry > 0, qPrintable(labels.join(" | ")));
        // PortAudio never returns from starting a stream (the hook of TestHooks.h); the back-end
        // then gives the call up and calls the library no more in this process.
        qputenv("VNA_TEST_HOOKS", "hanging-portaudio");
        QSignalSpy answered(m_processor.get(), &VNA::Processor::playbackDeviceSelected);
        QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, port));
        QTest::qWait(300);
        LongestWait wait;
        QTimer::singleShot(0, m_window.get(), [this, pulseEntry] {
            QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, pulseEntry));
        });
        // the start's own bound is 2 s, and the open before it scans ALSA's devices
        (void)QTest::qWaitFor([&] { return answered.count() == 1; }, 30000);
        const qint64 longest = wait.longest();
        qInfo("answered after %lld ms; the window's longest wait %lld ms", wait.elapsed(), longest);
        QVERIFY2(longest < kLongestWaitMs,
                 qPrintable(QString("the window waited %1 ms").arg(longest)));
        QCOMPARE(answered.count(), 1); // only the later choice is answered
        QVERIFY(answered.first().first().toBool());
        QCOMPARE(QString::fromStdString(m_processor->getChosenDevice().implementation),
                 QString("pulse"));
#else
        QSKIP("built without PortAudio");
#endif
    }
};

int main(int argc, char **argv)
{
    VNAApplication app(argc, argv);
    vnatest::nameTheApplication();
    InterfaceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "InterfaceTest.moc"
