// Random input while windows of the program's own come and go over the main window: device
// changes (some of which fail and show their message), engine switches, the open dialog and the
// user closing whatever is on top, many times a second. Nothing may crash, and once the input
// stops no modal window of ours may be left, nor a window that Qt still counts as modal after it
// has gone. The seed is printed; VNA_SEED replays one.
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

        int opens = 0, closes = 0, changes = 0, switches = 0;
        QTimer driver;
        driver.setInterval(11); // up to 90 actions a second
        connect(&driver, &QTimer::timeout, [&] {
            switch (std::uniform_int_distribution<int>(0, 5)(random)) {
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
            default:
                if (QWidget *top = QApplication::activeModalWidget()) {
                    if (auto *dialog = qobject_cast<QDialog *>(top)) {
                        ++closes;
                        dialog->reject();
                    }
                }
                break;
            }
        });
        driver.start();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000) {
            QTest::qWait(50);
        }
        driver.stop();
        // What is still open is closed, as the user would.
        QVERIFY(QTest::qWaitFor(
                [] {
                    if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                        dialog->reject();
                    }
                    return !QApplication::activeModalWidget() && !QGuiApplication::modalWindow();
                },
                30000));
        qInfo("%d device changes, %d engine switches, %d opens, %d closes", changes, switches,
              opens, closes);
        QVERIFY(opens > 0 && closes > 0);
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
