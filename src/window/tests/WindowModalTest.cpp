// Random input while windows of the program's own come and go over the main window: device
// changes (some of which fail and show their message), engine switches, the open dialog, files
// that fail to open and the user closing whatever is on top, many times a second. Nothing may
// crash, and once the input stops no modal window of ours may be left, nor a window that Qt still
// counts as modal after it has gone. The seed is printed; VNA_SEED replays one.
#include "Interface.h"
#include "LogCallbacks.h"
#include "VNAApplication.h"
#include "processor/Processor.h"

#include "QtLeakSuppressions.h"
#include "WindowTestSupport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <random>

class WindowModalTest
    : public QObject
    , vnatest::WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // JACK's devices fail to open: their messages come and go with the rest.
        qputenv("JACK_DEFAULT_SERVER", "vna-none");
        startProcessor();
        vnatest::preferPulseAudio(*m_processor);
        m_processor->listPlaybackDevices();
    }
    void cleanupTestCase() { m_processor.reset(); }

    void randomInputWithDialogsComingAndGoing()
    {
        showWindow(Shown::Active);
        const QByteArray seedText = qgetenv("VNA_SEED");
        const unsigned seed = seedText.isEmpty() ? 20261218u : seedText.toUInt();
        qInfo("seed %u", seed);
        std::mt19937 random(seed);
        const int devices = int(m_processor->getPlaybackDevices().size());
        QVERIFY(devices > 1);

        int opens = 0, closes = 0, changes = 0, switches = 0, failedFiles = 0;
        int deviceBoxes = 0; // the most device-failure messages shown at once
        const auto closeTop = [&closes] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                ++closes;
                dialog->reject();
                return true;
            }
            return false;
        };
        QElapsedTimer clock;
        clock.start();
        // The driver runs inside whichever dialog's event loop is innermost, and so does the end:
        // after 15 s of input it only closes what is on top, until nothing is left.
        QTimer driver;
        driver.setInterval(11); // up to 90 actions a second
        connect(&driver, &QTimer::timeout, [&] {
            int shown = 0;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                shown += box && box->isVisible()
                        && box->windowTitle() == "Failed to open audio device";
            }
            deviceBoxes = std::max(deviceBoxes, shown);
            if (clock.elapsed() > 15000) {
                if (!closeTop()) {
                    driver.stop();
                }
                return;
            }
            switch (std::uniform_int_distribution<int>(0, 6)(random)) {
            case 0:
            case 1:
                ++changes;
                QMetaObject::invokeMethod(
                        m_window.get(), "deviceOptChanged", Qt::QueuedConnection,
                        Q_ARG(int, std::uniform_int_distribution<int>(0, devices - 1)(random)));
                break;
            case 2:
                ++switches;
                QMetaObject::invokeMethod(m_window.get(), "finerOptChanged", Qt::QueuedConnection,
                                          Q_ARG(int, int(random() % 2)));
                break;
            case 3:
                // Ctrl+O, as its shortcut calls it
                if (!qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                    ++opens;
                    QMetaObject::invokeMethod(m_window.get(), "open", Qt::QueuedConnection);
                }
                break;
            case 4:
                // a file that fails to open, and its message
                ++failedFiles;
                QMetaObject::invokeMethod(m_window.get(), "open", Qt::QueuedConnection,
                                          Q_ARG(QString, "/nonexistent/vna-none.wav"));
                break;
            default:
                closeTop();
                break;
            }
        });
        driver.start();
        QVERIFY(QTest::qWaitFor([&] { return !driver.isActive(); }, 120000));
        // Answers still on their way may bring a last message.
        QVERIFY(QTest::qWaitFor(
                [&] {
                    closeTop();
                    return !QApplication::activeModalWidget() && !QGuiApplication::modalWindow();
                },
                30000));
        qInfo("%d device changes, %d engine switches, %d open dialogs, %d failed files, %d closes",
              changes, switches, opens, failedFiles, closes);
        QVERIFY(opens > 0 && closes > 0);
        // A device's answer comes inside whatever loop runs: it starts no further message over
        // one that says the last failure.
        QCOMPARE(deviceBoxes, 1);
        // Every window Qt knows of is one that is there.
        for (QWindow *window : QGuiApplication::allWindows()) {
            QVERIFY(!window->isModal() || !window->isVisible());
        }
        closeWindow();
    }
};

int main(int argc, char **argv)
{
    VNAApplication app(argc, argv);
    vnatest::nameTheApplication();
    WindowModalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowModalTest.moc"
