// The main window as a user meets it, with the real processor on the PulseAudio null sink:
// track names from dotted file names, the keyboard coming back to the shortcuts after typing in
// a number box, the checked buttons of every theme and, built with VNA_GERMAN and run under a
// German locale, the window's texts in German.
#include "Interface.h"
#include "LogCallbacks.h"
#include "PageColours.h"
#include "Startup.h"
#include "VNAApplication.h"
#include "processor/Processor.h"

#include "QtLeakSuppressions.h"
#include "ToneFile.h"
#include "WindowTestSupport.h"

#include "halvorngui/AlternativeDial.h"
#include "halvorngui/DraggableRangeProgressBar.h"

#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cmath>
#include <map>
#include <memory>

namespace {

QVariant setting(const QString &group, const QString &key)
{
    QSettings settings;
    settings.beginGroup(group);
    return settings.value(key);
}

// The face that the checked state paints: the mean colour of the pixels in which `checked`
// differs from `unchecked`, leaving out those of the icon's colour.
QColor checkedFace(const QImage &unchecked, const QImage &checked, const QColor &icon)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < checked.height(); ++y) {
        for (int x = 0; x < checked.width(); ++x) {
            const QColor c = checked.pixelColor(x, y);
            const int fromIcon = std::abs(c.red() - icon.red()) + std::abs(c.green() - icon.green())
                    + std::abs(c.blue() - icon.blue());
            if (checked.pixel(x, y) != unchecked.pixel(x, y) && fromIcon > 120) {
                r += c.red();
                g += c.green();
                b += c.blue();
                ++n;
            }
        }
    }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

} // namespace

class WindowTestBase
    : public QObject
    , protected vnatest::WindowFixture
{
    Q_OBJECT

protected:
    QTemporaryDir m_dir;
    QString m_tone;

    void startUp()
    {
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.filePath("tone.wav");
        QVERIFY(writeToneFile(m_tone, 2.0));
        startProcessor();
        showWindow(Shown::Active);
    }

    void shutDown()
    {
        closeWindow();
        m_processor.reset();
    }

    template<typename T>
    T *child(const char *name)
    {
        return m_window->findChild<T *>(name);
    }
};

class WindowUseTest : public WindowTestBase
{
    Q_OBJECT

    // The key as a keyboard delivers it: to the widget with the focus, else to the window.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : m_window.get(), Qt::Key(key), modifiers);
    }

    // Clicks into a number box and types `text` over its value, as a user does.
    void typeInto(QAbstractSpinBox *box, const QString &text)
    {
        auto *edit = box->findChild<QLineEdit *>();
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(4, edit->height() / 2));
        QCOMPARE(QApplication::focusWidget(), box);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
    }

    void showExtras()
    {
        // (A dialog that was shown and closed leaves no window active.)
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        auto *more = child<QPushButton>("more");
        if (!more->isChecked()) {
            QTest::mouseClick(more, Qt::LeftButton);
        }
        QVERIFY(child<QDoubleSpinBox>("targetTempo")->isVisible());
    }

    // Space plays, Left slows down, Space pauses: the window's shortcuts have the keyboard,
    // and the box keeps the text committed.
    void checkShortcutsWork(QAbstractSpinBox *box, const QString &typed)
    {
        QVERIFY(!m_processor->isPlaying());
        press(Qt::Key_Space);
        QVERIFY2(m_processor->isPlaying(), "Space did not play");
        QVERIFY2(box->text().startsWith(typed), qPrintable(box->text()));
        auto *speed = child<Halvorn::AlternativeDial>("speed");
        const int before = speed->value();
        press(Qt::Key_Left);
        QVERIFY2(speed->value() < before, "Left did not slow down");
        press(Qt::Key_Space);
        QVERIFY(!m_processor->isPlaying());
    }

private slots:
    void initTestCase() { startUp(); }
    void cleanupTestCase() { shutDown(); }

    void cleanup()
    {
        if (m_processor->isPlaying()) {
            m_processor->setPlaying(false);
        }
    }

    // The track name is the file name without its last extension only: on the play bar, in the
    // "Track Name" setting and in the name that Save As offers.
    void trackNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::newRow("dots inside") << "Chopin Op. 28.wav"
                                     << "Chopin Op. 28";
        QTest::newRow("several extensions") << "take.2024.final.wav"
                                            << "take.2024.final";
        QTest::newRow("one extension") << "tone.wav"
                                       << "tone";
    }
    void trackNames()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        const QString path = m_dir.filePath(file);
        QVERIFY(QFile::exists(path) || writeToneFile(path, 0.5));
        m_window->open(path);
        QCOMPARE(m_processor->getFileName(), path);
        QCOMPARE(setting("Track Name", path).toString(), name);

        auto *bar = child<Halvorn::DraggableRangeProgressBar>("playprogress");
        QCOMPARE(bar->placeText(QFontMetrics(bar->font())).text, name);

        QString offered;
        QTimer::singleShot(0, [&offered] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (dialog) {
                offered = QFileInfo(dialog->selectedFiles().value(0)).fileName();
                dialog->reject();
            }
        });
        QTest::mouseClick(child<QPushButton>("save"), Qt::LeftButton);
        QCOMPARE(offered, name + " (stretched).wav");
    }

    // Return or Enter in any number box commits the value and gives the keyboard back to the
    // window: Space plays and the arrows change the speed again.
    void returnGivesTheKeysBack_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        // The time ratio after the edit: -1 for the source tempo over the target tempo, 0 for
        // the ratio before it.
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("pitch");
        QTest::newRow("target tempo") << "targetTempo"
                                      << "75" << int(Qt::Key_Return) << -1.0 << 1.0;
        QTest::newRow("target tempo, Enter") << "targetTempo"
                                             << "240" << int(Qt::Key_Enter) << -1.0 << 1.0;
        QTest::newRow("source tempo") << "sourceTempo"
                                      << "90" << int(Qt::Key_Return) << 0.0 << 1.0;
        QTest::newRow("target duration") << "targetDuration"
                                         << "4" << int(Qt::Key_Return) << 2.0 << 1.0;
        QTest::newRow("semitones")
                << "pitchSemitones"
                << "3" << int(Qt::Key_Return) << 1.0 << std::pow(2.0, 3.0 / 12.0);
        QTest::newRow("cents") << "pitchCents"
                               << "-25" << int(Qt::Key_Return) << 1.0
                               << std::pow(2.0, -25.0 / 1200.0);
        QTest::newRow("octaves") << "pitchOctaves"
                                 << "1" << int(Qt::Key_Enter) << 1.0 << 2.0;
    }
    void returnGivesTheKeysBack()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(double, ratio);
        QFETCH(double, pitch);
        m_window->open(m_tone);
        QTRY_VERIFY(!child<QLineEdit>("durfrom")->text().isEmpty());
        showExtras();
        m_window->setTheme(VNA::Interface::Day);

        auto *spin = child<QAbstractSpinBox>(box.toUtf8().constData());
        QVERIFY(spin);
        const double ratioBefore = m_processor->getTimeRatio();
        typeInto(spin, typed);
        press(key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QVERIFY(QApplication::focusWidget() != spin);
        QVERIFY2(spin->text().startsWith(typed), qPrintable(spin->text()));
        if (ratio < 0) {
            ratio = child<QDoubleSpinBox>("sourceTempo")->value()
                    / child<QDoubleSpinBox>("targetTempo")->value();
        } else if (ratio == 0) {
            ratio = ratioBefore;
        }
        QVERIFY2(std::fabs(m_processor->getTimeRatio() - ratio) < 1e-3,
                 qPrintable(QString::number(m_processor->getTimeRatio())));
        QVERIFY(std::fabs(m_processor->getPitchScale() - pitch) < 1e-4);
        checkShortcutsWork(spin, typed);

        // Back to the start for the next row: a fresh window's values.
        m_window.reset();
        m_processor->setTimeRatio(1.0);
        m_processor->setPitchScale(1.0);
        showWindow(Shown::Active);
    }

    // In a focused number box Up, Down, Page Up and Page Down step the box (a page is ten
    // steps) and nothing else: the pitch keeps its semitones unless the box is one of the pitch
    // boxes. With the keyboard given back (Return), Up raises the pitch a semitone again and
    // leaves a tempo or duration box as it was.
    void stepKeysStepTheFocusedBox_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::addColumn<double>("change");
        QTest::addColumn<int>("semitones");
        QTest::newRow("cents, Up") << "pitchCents" << int(Qt::Key_Up) << 1 << 1.0 << 0;
        QTest::newRow("cents, Page Down")
                << "pitchCents" << int(Qt::Key_PageDown) << 1 << -10.0 << 0;
        QTest::newRow("target tempo, Up twice")
                << "targetTempo" << int(Qt::Key_Up) << 2 << 2.0 << 0;
        QTest::newRow("target tempo, Page Up")
                << "targetTempo" << int(Qt::Key_PageUp) << 1 << 10.0 << 0;
        QTest::newRow("source tempo, Down") << "sourceTempo" << int(Qt::Key_Down) << 1 << -1.0 << 0;
        QTest::newRow("target duration, Down")
                << "targetDuration" << int(Qt::Key_Down) << 1 << -1.0 << 0;
        QTest::newRow("semitones, Up") << "pitchSemitones" << int(Qt::Key_Up) << 1 << 1.0 << 1;
        QTest::newRow("semitones, Page Up")
                << "pitchSemitones" << int(Qt::Key_PageUp) << 1 << 10.0 << 10;
        QTest::newRow("octaves, Down") << "pitchOctaves" << int(Qt::Key_Down) << 1 << -1.0 << 0;
    }
    void stepKeysStepTheFocusedBox()
    {
        QFETCH(QString, box);
        QFETCH(int, key);
        QFETCH(int, presses);
        QFETCH(double, change);
        QFETCH(int, semitones);
        m_window->open(m_tone);
        QTRY_VERIFY(!child<QLineEdit>("durfrom")->text().isEmpty());
        showExtras();
        auto *spin = child<QAbstractSpinBox>(box.toUtf8().constData());
        QVERIFY(spin);
        auto *semis = child<QSpinBox>("pitchSemitones");
        const double before = spin->property("value").toDouble();

        auto *edit = spin->findChild<QLineEdit *>();
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(4, edit->height() / 2));
        QCOMPARE(QApplication::focusWidget(), spin);
        for (int i = 0; i < presses; ++i) {
            press(key);
        }
        QCOMPARE(QApplication::focusWidget(), spin);
        QCOMPARE(spin->property("value").toDouble(), before + change);
        QCOMPARE(semis->value(), semitones);

        press(Qt::Key_Return);
        QVERIFY(QApplication::focusWidget() != spin);
        const double pitch = m_processor->getPitchScale();
        press(Qt::Key_Up);
        QCOMPARE(m_processor->getPitchScale() / pitch, std::pow(2.0, 1.0 / 12.0));
        if (!box.startsWith("pitch")) {
            QCOMPARE(spin->property("value").toDouble(), before + change);
        }

        m_window.reset();
        m_processor->setTimeRatio(1.0);
        m_processor->setPitchScale(1.0);
        showWindow(Shown::Active);
    }

    // A click on the window's background (a group box, the logotype strip, the main frame)
    // does the same.
    void backgroundClickGivesTheKeysBack_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("group box") << "speedbox";
        QTest::newRow("strip") << "strip";
        QTest::newRow("main frame") << "mainFrame";
    }
    void backgroundClickGivesTheKeysBack()
    {
        QFETCH(QString, target);
        m_window->open(m_tone);
        showExtras();
        auto *tempo = child<QDoubleSpinBox>("targetTempo");
        const double before = tempo->value();
        typeInto(tempo, "60");
        auto *background = child<QWidget>(target.toUtf8().constData());
        QVERIFY(background);
        QTest::mouseClick(background, Qt::LeftButton, Qt::NoModifier,
                          QPoint(3, background->height() - 3));
        QVERIFY(QApplication::focusWidget() != tempo);
        QCOMPARE(tempo->value(), 60.0);
        checkShortcutsWork(tempo, "60");
        tempo->setValue(before);
    }

    // The checked loop and options buttons of the dark themes: their own colours (the day's
    // bright cyan gives white icons 2.5:1), with the light icons at least 4.5:1 on them.
    void checkedButtonsAreReadable_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("evening") << int(VNA::Interface::Evening);
        QTest::newRow("night") << int(VNA::Interface::Night);
    }
    void checkedButtonsAreReadable()
    {
        QFETCH(int, theme);
        const QColor icon = Qt::white;
        m_window->setTheme(VNA::Interface::Theme(theme));
        showExtras();
        for (QPushButton *button : {child<QPushButton>("loop"), child<QPushButton>("more")}) {
            if (button->isChecked()) {
                button->click();
            }
            const QImage unchecked = button->grab().toImage();
            // "l" checks the loop button as a click does.
            if (button->objectName() == "loop") {
                QTest::keyClick(m_window.get(), Qt::Key_L);
            } else {
                button->setChecked(true);
            }
            QVERIFY(button->isChecked());
            const QColor face = checkedFace(unchecked, button->grab().toImage(), icon);
            QVERIFY(face.isValid());
            const double contrast = VNA::PageColours::contrastRatio(face, icon);
            QVERIFY2(contrast >= 4.5,
                     qPrintable(QString("%1 on %2: %3:1")
                                        .arg(button->objectName(), face.name())
                                        .arg(contrast)));
        }
        m_window->setTheme(VNA::Interface::Day);
    }
};

// Under a German locale: the catalogue is complete, and the window and the help dialog speak
// German.
class GermanWindowTest : public WindowTestBase
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QLocale::system().uiLanguages().value(0).startsWith("de"),
                 qPrintable(QLocale::system().uiLanguages().join(",")));
        startUp();
    }
    void cleanupTestCase() { shutDown(); }

    // Every text of the code has its translation: lupdate adds a new one unfinished.
    void catalogueIsComplete()
    {
        QFile file(VNA_TS_FILE);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString catalogue = QString::fromUtf8(file.readAll());
        QVERIFY(catalogue.contains("<translation>"));
        QVERIFY2(!catalogue.contains("type=\"unfinished\""),
                 "vna_de.ts has texts without a translation");
    }

    void windowTexts()
    {
        auto text = [this](const char *name) {
            return child<QPushButton>(name)->text();
        };
        QCOMPARE(text("load"), QString("Öffnen …"));
        QCOMPARE(text("save"), QString("Speichern unter …"));
        QCOMPARE(text("help"), QString("Hilfe!"));
        QCOMPARE(text("batch"), QString("Stapel …"));
        QCOMPARE(child<QPushButton>("play")->toolTip(), QString("Wiedergabe"));
        QCOMPARE(child<QPushButton>("more")->toolTip(),
                 QString("Erweiterte Einstellungen anzeigen"));
        QCOMPARE(child<QDoubleSpinBox>("targetTempo")->suffix(), QString(" BPM"));
        QStringList labels;
        for (QLabel *label : m_window->findChildren<QLabel *>()) {
            labels << label->text();
        }
        for (const char *label :
             {"Tempo: ", "Dauer: ", "Tonhöhe ändern:   ", "Halbtöne ", "Verfahren: ", "Aussehen: ",
              "Audiogerät: ", "Wiedergabepegel: ", "Ausgabe ziehen: "}) {
            QVERIFY2(labels.contains(QString::fromUtf8(label)), label);
        }
        QVERIFY(!labels.contains("Duration: "));
        // The shortcuts keep their keys.
        QTest::keyClick(m_window.get(), Qt::Key_L);
        QVERIFY(child<QPushButton>("loop")->isChecked());
        QTest::keyClick(m_window.get(), Qt::Key_L);
    }

    void helpTexts()
    {
        QMetaObject::invokeMethod(m_window.get(), "help");
        QDialog *help = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "help" && widget->isVisible()) {
                help = qobject_cast<QDialog *>(widget);
            }
        }
        QVERIFY(help);
        QCOMPARE(help->windowTitle(), QString("Varnule Audio – Hilfe"));
        QStringList buttons;
        for (QPushButton *button : help->findChildren<QPushButton *>()) {
            buttons << button->text();
        }
        QVERIFY2(buttons.contains("Über Varnule Audio …"), qPrintable(buttons.join(" | ")));
        help->hide();
    }
};

int main(int argc, char **argv)
{
    VNAApplication app(argc, argv);
    vnatest::nameTheApplication();
#ifdef VNA_GERMAN
    auto translator = installTranslations(QLocale::system());
    GermanWindowTest test;
#else
    WindowUseTest test;
#endif
    return QTest::qExec(&test, argc, argv);
}

#include "WindowUseTest.moc"
