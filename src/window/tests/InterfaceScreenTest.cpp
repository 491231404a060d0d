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
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

    // Every file dialog of the window in every theme (file-dialog-<theme>-<dialog>.png): each
    // button's border lies inside the dialog and clear of its resize grip, at no less than the
    // height its style asks for.
    void fileDialogs_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<int>("dialogs");
        for (const auto &[theme, name] : {std::make_pair(VNA::Interface::Day, "day"),
                                          std::make_pair(VNA::Interface::Evening, "evening"),
                                          std::make_pair(VNA::Interface::Night, "night")}) {
            QTest::newRow((std::string(name) + "-open").c_str()) << int(theme) << "open" << 1;
            QTest::newRow((std::string(name) + "-save").c_str()) << int(theme) << "save" << 1;
            QTest::newRow((std::string(name) + "-batch").c_str()) << int(theme) << "batch" << 2;
        }
    }
    void fileDialogs()
    {
        QFETCH(int, theme);
        QFETCH(QString, slot);
        QFETCH(int, dialogs);
        m_window->setTheme(VNA::Interface::Theme(theme));
        QTRY_VERIFY(m_window->findChild<QPushButton *>("save")->isEnabled());
        int seen = 0;
        QStringList kinds;
        QStringList faults;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                return;
            }
            answer.stop();
            QTest::qWait(300);
            ++seen;
            // The folder choice follows the choice of files.
            kinds << (dialog->testOption(QFileDialog::ShowDirsOnly) ? "folder" : "files");
            dialog->grab().save(QString("%1/file-dialog-%2-%3.png")
                                        .arg(VNA_SCREEN_DIR, QTest::currentDataTag())
                                        .arg(seen));
            // What lies over the buttons' corner: the dialog's resize grip.
            QRect grip;
            for (QSizeGrip *g : dialog->findChildren<QSizeGrip *>()) {
                if (g->isVisibleTo(dialog)) {
                    grip |= QRect(g->mapTo(dialog, QPoint(0, 0)), g->size());
                }
            }
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (!button->isVisibleTo(dialog)) {
                    continue;
                }
                // The button's border, inside its margins.
                QStyleOptionButton option;
                option.initFrom(button);
                const QRect border
                        = button->style()
                                  ->subElementRect(QStyle::SE_PushButtonBevel, &option, button)
                                  .translated(button->mapTo(dialog, QPoint(0, 0)));
                if (!dialog->rect().contains(border) || border.intersects(grip)
                    || button->height() < button->sizeHint().height()) {
                    faults << QString("%1: border %2,%3 %4x%5, grip %6,%7, dialog %8x%9")
                                      .arg(button->text())
                                      .arg(border.x())
                                      .arg(border.y())
                                      .arg(border.width())
                                      .arg(border.height())
                                      .arg(grip.x())
                                      .arg(grip.y())
                                      .arg(dialog->width())
                                      .arg(dialog->height());
                }
            }
            // Batch goes on to choose a folder: the first dialog chooses a file.
            if (seen < dialogs) {
                // As typed: a file chosen in the list before the list has been read in is
                // not taken.
                dialog->setDirectory(QFileInfo(m_tone).absolutePath());
                dialog->findChild<QLineEdit *>("fileNameEdit")
                        ->setText(QFileInfo(m_tone).fileName());
                QMetaObject::invokeMethod(dialog, "accept");
                answer.start(10);
            } else {
                dialog->reject();
            }
        });
        answer.start(10);
        QMetaObject::invokeMethod(m_window.get(), slot.toUtf8().constData());
        QCOMPARE(seen, dialogs);
        if (dialogs == 2) {
            QCOMPARE(kinds, (QStringList{"files", "folder"}));
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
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

    // Pictures of a fresh window with the detailed options shown (window-extras-at-start.png),
    // then of it in each theme after an open that failed while a file played
    // (window-failed-open-day.png, -evening, -night).
    void freshWindowAndAFailedOpen()
    {
        m_window->setTheme(VNA::Interface::Day);
        showWindow();
        m_window->findChild<QPushButton *>("more")->click();
        QTest::qWait(300);
        QVERIFY(m_window->grab().save(
                QString("%1/window-extras-at-start.png").arg(VNA_SCREEN_DIR)));
        for (const auto &[theme, name] : {std::make_pair(VNA::Interface::Day, "day"),
                                          std::make_pair(VNA::Interface::Evening, "evening"),
                                          std::make_pair(VNA::Interface::Night, "night")}) {
            m_window->setTheme(theme);
            m_window->open(m_tone);
            QTRY_VERIFY(!m_window->findChild<QLineEdit *>("durfrom")->text().isEmpty());
            QMetaObject::invokeMethod(m_window.get(), "togglePlay");
            QTest::qWait(500);
            vnatest::MessageBoxCloser boxes;
            m_window->open(m_dir.filePath("missing.wav"));
            QCOMPARE(boxes.titles(), QStringList{"Failed to open file"});
            QTest::qWait(300);
            QVERIFY(m_window->grab().save(
                    QString("%1/window-failed-open-%2.png").arg(VNA_SCREEN_DIR, name)));
        }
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
