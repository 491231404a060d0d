// The main window on the X server with a file loaded: pictures of every theme, compact and with
// the detailed options, written as PNGs into the build tree to be looked at; and, built with
// VNA_GNOME_THEME, the keys that a GNOME desktop binds to "open most recent".
#include "GlLibraries.h"
#include "Interface.h"
#include "LogCallbacks.h"
#include "processor/Processor.h"

#include "QtLeakSuppressions.h"
#include "ToneFile.h"
#include "WindowTestSupport.h"

#include "base/RecentFiles.h"
#include "halvorngui/DraggableRangeProgressBar.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace { } // namespace

class InterfaceScreenTest
    : public QObject
    , protected vnatest::WindowFixture
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_tone;

private slots:
    void initTestCase()
    {
        m_tone = m_dir.filePath("A tone of 440 Hz.wav");
        QVERIFY(writeToneFile(m_tone, 3.0));
        startProcessor();
        showWindow();
        if (QTest::currentTestFailed()) {
            return;
        }
        // The window on the X server set up no GL driver.
        QCOMPARE(QString::fromStdString(vnatest::glDriversOf()), QString());
        m_window->open(m_tone);
    }

    void cleanupTestCase()
    {
        m_window.reset();
        m_processor.reset();
    }

#ifndef VNA_GNOME_THEME
    void pictures_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("extras");
        for (const auto &[theme, name] : {std::make_pair(VNA::Interface::Day, "day"),
                                          std::make_pair(VNA::Interface::Evening, "evening"),
                                          std::make_pair(VNA::Interface::Night, "night")}) {
            QTest::newRow((std::string(name) + "-compact").c_str()) << int(theme) << false;
            QTest::newRow((std::string(name) + "-extras").c_str()) << int(theme) << true;
        }
    }

    void pictures()
    {
        QFETCH(int, theme);
        QFETCH(bool, extras);
        m_window->setTheme(VNA::Interface::Theme(theme));
        auto *more = m_window->findChild<QPushButton *>("more");
        if (more->isChecked() != extras) {
            more->click();
        }
        QTest::qWait(300);
        const QString name
                = QString("%1/window-%2.png").arg(VNA_SCREEN_DIR, QTest::currentDataTag());
        QVERIFY(m_window->grab().save(name));
        // Every control lies inside the window.
        for (QWidget *widget : m_window->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(m_window.get()) || widget->isWindow()) {
                continue;
            }
            const QRect inWindow(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size());
            QVERIFY2(m_window->rect().contains(inWindow),
                     qPrintable(widget->objectName() + " " + widget->metaObject()->className()));
        }
    }

    // A long file name with dots in it: the name without its last extension, cut in the
    // middle with "…" between the range handles (window-long-name.png).
    void longDottedName()
    {
        m_window->setTheme(VNA::Interface::Day);
        auto *more = m_window->findChild<QPushButton *>("more");
        if (more->isChecked()) {
            more->click();
        }
        const QString name = "Prelude No. 4 in E minor. Op. 28. Largo. Recorded live at the "
                             "Conservatory. Second take";
        const QString path = m_dir.filePath(name + ".wav");
        QVERIFY(writeToneFile(path, 3.0));
        m_window->open(path);
        auto *bar = m_window->findChild<Halvorn::DraggableRangeProgressBar *>("playprogress");
        QTRY_VERIFY(bar->maximum() > 0);
        QTest::qWait(300);
        const auto placed = bar->placeText(QFontMetrics(bar->font()));
        QVERIFY2(placed.text.contains(QChar(0x2026)), qPrintable(placed.text));
        QVERIFY(placed.text.startsWith("Prelude"));
        QVERIFY(placed.text.endsWith("Second take"));
        QVERIFY(m_window->grab().save(QString("%1/window-long-name.png").arg(VNA_SCREEN_DIR)));
        m_window->open(m_tone);
    }
#else
    // A GNOME desktop binds Refresh to Ctrl+R and F5: each key opens the newest recent file.
    void openMostRecentUnderGnome()
    {
        const QList<QKeySequence> keys = VNA::Interface::openMostRecentKeys();
        QVERIFY2(keys.contains(QKeySequence("Ctrl+R")),
                 qPrintable(QKeySequence::listToString(keys)));
        QVERIFY2(keys.contains(QKeySequence("F5")), qPrintable(QKeySequence::listToString(keys)));
        QCOMPARE(keys.size(), 2);

        const QString other = m_dir.filePath("other.wav");
        QVERIFY(writeToneFile(other, 0.5));
        // There is no window manager to activate the window.
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window.get());
        for (const QKeySequence &key : keys) {
            m_window->open(other);
            Halvorn::RecentFiles::getInstance()->addFile(m_tone);
            QList<QSignalSpy *> ambiguous;
            for (QShortcut *shortcut : m_window->findChildren<QShortcut *>()) {
                ambiguous << new QSignalSpy(shortcut, &QShortcut::activatedAmbiguously);
            }
            QTest::keySequence(m_window.get(), key);
            QCOMPARE(m_processor->getFileName(), m_tone);
            for (QSignalSpy *spy : ambiguous) {
                QCOMPARE(spy->count(), 0);
                delete spy;
            }
        }
        // Close is Ctrl+W there too.
        QVERIFY(QKeySequence::keyBindings(QKeySequence::Close).contains(QKeySequence("Ctrl+W")));
    }
#endif
};

int main(int argc, char **argv)
{
    const QByteArray display = qgetenv("VNA_XVFB_DISPLAY");
    if (display.isEmpty()) {
        fprintf(stderr,
                "VNA_XVFB_DISPLAY is not set: this test needs the X server of the test "
                "services\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
#ifdef VNA_GNOME_THEME
    qputenv("QT_QPA_PLATFORMTHEME", "gnome");
#else
    qunsetenv("QT_QPA_PLATFORMTHEME");
#endif
    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    vnatest::nameTheApplication();
    InterfaceScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "InterfaceScreenTest.moc"
