// The main window's slots and poll with the real processor on the PulseAudio null sink of the
// test services: speed, tempo, duration and pitch fields, tap tempo, range keys, drops, the
// poll's write-backs on a long file, tempo estimation and the tempo menu.
#include "Interface.h"
#include "LogCallbacks.h"
#include "PlaybackRules.h"
#include "TempoRules.h"
#include "processor/Processor.h"

#include "QtLeakSuppressions.h"
#include "TestSignals.h"
#include "WavFile.h"
#include "WindowTestSupport.h"

#include "base/RecentFiles.h"
#include "halvorngui/AlternativeDial.h"
#include "halvorngui/DraggableRangeProgressBar.h"
#include "halvorngui/LevelControl.h"
#include "halvorngui/NaiveSvgButton.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

void writeFloatWav(const QString &path, int channels, int rate, const std::vector<float> &samples)
{
    QVERIFY(vnatest::writeFloatWav(path.toStdString(), channels, rate, samples));
}

// An 8-bit mono WAV of `seconds` of a quiet square wave at `rate`.
void writeLongLowRateWav(const QString &path, int rate, int seconds)
{
    std::vector<uint8_t> second(static_cast<size_t>(rate));
    for (int i = 0; i < rate; ++i) {
        second[size_t(i)] = (i / 20) % 2 ? 138 : 118;
    }
    QVERIFY(vnatest::writeRepeated8BitWav(path.toStdString(), rate, seconds, second));
}

QVariant setting(const QString &group, const QString &key)
{
    QSettings settings;
    settings.beginGroup(group);
    return settings.value(key);
}

} // namespace

class InterfaceSlotsTest
    : public QObject
    , protected vnatest::WindowFixture
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_tone;

    template<typename T>
    T *child(const char *name)
    {
        T *widget = m_window->findChild<T *>(name);
        [&] {
            QVERIFY2(widget, name);
        }();
        return widget;
    }
    QDoubleSpinBox *sourceTempo() { return child<QDoubleSpinBox>("sourceTempo"); }
    QDoubleSpinBox *targetTempo() { return child<QDoubleSpinBox>("targetTempo"); }
    QDoubleSpinBox *targetDuration() { return child<QDoubleSpinBox>("targetDuration"); }
    QSpinBox *cents() { return child<QSpinBox>("pitchCents"); }
    QSpinBox *semitones() { return child<QSpinBox>("pitchSemitones"); }
    QSpinBox *octaves() { return child<QSpinBox>("pitchOctaves"); }
    Halvorn::AlternativeDial *speedDial() { return child<Halvorn::AlternativeDial>("speed"); }
    Halvorn::AlternativeDial *pitchDial() { return child<Halvorn::AlternativeDial>("semitones"); }
    Halvorn::DraggableRangeProgressBar *bar()
    {
        return child<Halvorn::DraggableRangeProgressBar>("playprogress");
    }

    // Opens a file and waits until the poll has finished with it (read, estimated, stopped).
    void openAndSettle(const QString &path, int seconds = 20)
    {
        m_window->open(path);
        QTRY_VERIFY_WITH_TIMEOUT(!child<QLineEdit>("durfrom")->text().isEmpty(), seconds * 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!tempoMenu()->actions().isEmpty(), seconds * 1000);
    }

    // The tempo menu has no parent: it is a top-level widget of its own.
    static QMenu *tempoMenu()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "bpmMenu") {
                return qobject_cast<QMenu *>(w);
            }
        }
        return nullptr;
    }

    QStringList menuTexts()
    {
        QStringList texts;
        for (QAction *a : tempoMenu()->actions()) {
            texts << a->text();
        }
        return texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.filePath("tone.wav");
        const auto tone = vnatest::sine(440, 44100, 44100 * 2, 0.25);
        writeFloatWav(m_tone, 2, 44100, vnatest::interleave({tone, tone}));
        startProcessor();
        vnatest::preferPulseAudio(*m_processor);
    }

    void init() { showWindow(); }

    void cleanup()
    {
        closeWindow();
        m_processor->setTimeRatio(1.0);
        m_processor->setPitchScale(1.0);
    }

    void cleanupTestCase() { m_processor.reset(); }

    // The dial at 150 (+100 %) halves the ratio; 120 bpm then plays at 240. Page Up is the
    // dial's own key (the arrows belong to the window).
    void speedDialAndTempo()
    {
        openAndSettle(m_tone);
        sourceTempo()->setValue(120);
        auto *dial = speedDial();
        dial->setFocus();
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(dial, Qt::Key_PageUp);
        }
        QCOMPARE(dial->value(), 150);
        QCOMPARE(m_processor->getTimeRatio(), 0.5);
        QCOMPARE(targetTempo()->value(), 240.0);
        QCOMPARE(targetDuration()->value(), 1.0);

        // The target duration and tempo boxes drive the ratio and the dial.
        targetDuration()->setValue(4.0);
        QCOMPARE(m_processor->getTimeRatio(), 2.0);
        QCOMPARE(dial->getMappedValue(), -100.f);
        QCOMPARE(targetTempo()->value(), 60.0);
        targetTempo()->setValue(180.0);
        QCOMPARE(m_processor->getTimeRatio(), double(float(120.0)) / 180.0);
        QCOMPARE(targetDuration()->value(), 1.3333);

        // The window's Right and Left keys step the dial by 2.
        dial->setValue(100);
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        QCOMPARE(dial->value(), 102);
        QCOMPARE(m_processor->getTimeRatio(), VNA::ratioForSpeedChange(dial->getMappedValue()));
        QTest::keyClick(m_window.get(), Qt::Key_Left);
        QTest::keyClick(m_window.get(), Qt::Key_Left);
        QCOMPARE(dial->value(), 98);
    }

    // With the lock on, a new source tempo changes the ratio and the target stays; with it off,
    // the target follows at the same ratio, which stays exactly as it was.
    void tempoLock()
    {
        openAndSettle(m_tone);
        sourceTempo()->setValue(120);
        targetTempo()->setValue(240);
        QCOMPARE(m_processor->getTimeRatio(), 0.5);
        child<Halvorn::NaiveSvgButton>("bpmLock")->click();
        sourceTempo()->setValue(100);
        QCOMPARE(targetTempo()->value(), 240.0);
        QCOMPARE(m_processor->getTimeRatio(), 100.0 / 240.0);
        child<Halvorn::NaiveSvgButton>("bpmLock")->click();

        // 0.7 at 100 bpm would show 142.9; the ratio is not taken back from that.
        m_processor->setTimeRatio(0.7);
        sourceTempo()->setValue(110);
        QCOMPARE(m_processor->getTimeRatio(), 0.7);
        QCOMPARE(targetTempo()->value(), 157.1);
        // A target beyond the box's maximum is not read back either.
        m_processor->setTimeRatio(0.2);
        sourceTempo()->setValue(600);
        QCOMPARE(m_processor->getTimeRatio(), 0.2);
    }

    // Tap tempo sets the target from the tapping interval.
    void tapTempo()
    {
        openAndSettle(m_tone);
        auto *tap = child<Halvorn::NaiveSvgButton>("taptempo");
        tap->click();
        QTest::qWait(500);
        tap->click();
        QVERIFY2(std::fabs(targetTempo()->value() - 120.0) < 6.0,
                 qPrintable(QString::number(targetTempo()->value())));
        QCOMPARE(m_processor->getTimeRatio(), sourceTempo()->value() / targetTempo()->value());
    }

    // The pitch fields through the window: the Part's cases and the octave fold of the dial.
    void pitchFields()
    {
        openAndSettle(m_tone);
        // 12 in the semitone box stays 12, no octave.
        semitones()->setValue(12);
        QCOMPARE(semitones()->value(), 12);
        QCOMPARE(octaves()->value(), 0);
        QCOMPARE(pitchDial()->value(), 12);
        QCOMPARE(m_processor->getPitchScale(), 2.0);

        // Up from 12 is 1 and an octave (13 semitones); at 12 and two octaves it does nothing.
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QCOMPARE(semitones()->value(), 1);
        QCOMPARE(octaves()->value(), 1);
        QVERIFY(std::fabs(12 * std::log2(m_processor->getPitchScale()) - 13) < 1e-9);
        semitones()->setValue(12);
        octaves()->setValue(2);
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QCOMPARE(semitones()->value(), 12);
        QCOMPARE(octaves()->value(), 2);

        // Down from 1 semitone and an octave shows 0 and an octave (the dial at 12); the next
        // dial step down is 11, not 23; a dial edit to 12 from there keeps 12.
        semitones()->setValue(1);
        octaves()->setValue(1);
        QTest::keyClick(m_window.get(), Qt::Key_Down);
        QVERIFY(std::fabs(12 * std::log2(m_processor->getPitchScale()) - 12) < 1e-9);
        auto *dial = pitchDial();
        QCOMPARE(dial->value(), 12);
        dial->setFocus();
        QTest::keyClick(dial, Qt::Key_PageDown);
        QVERIFY(std::fabs(12 * std::log2(m_processor->getPitchScale()) - 11) < 1e-9);
        QCOMPARE(semitones()->value(), 11);
        QCOMPARE(octaves()->value(), 0);

        // The dialog (a double click on the dial): 11.6 semitones shows 12 and -40 cents; 24,
        // with the semitone box at 0, shows 0 semitones, two octaves and the dial at 12.
        const auto viaDialog = [this, dial](double value) {
            QTimer::singleShot(50, [value] {
                if (auto *d = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                    d->setDoubleValue(value);
                    d->accept();
                }
            });
            emit dial->doubleClicked();
        };
        viaDialog(11.6);
        QVERIFY(std::fabs(12 * std::log2(m_processor->getPitchScale()) - 11.6) < 1e-9);
        QCOMPARE(cents()->value(), -40);
        QCOMPARE(semitones()->value(), 12);
        QCOMPARE(octaves()->value(), 0);
        QCOMPARE(dial->value(), 12);
        viaDialog(0.0);
        semitones()->setValue(0);
        viaDialog(24.0);
        QCOMPARE(semitones()->value(), 0);
        QCOMPARE(octaves()->value(), 2);
        QCOMPARE(dial->value(), 12);
        viaDialog(0.0);
        QCOMPARE(m_processor->getPitchScale(), 1.0);
    }

    // "s" while stopped at the range start puts the start back to 0; with the play position
    // inside, "s" and "d" take it.
    void rangeKeys()
    {
        openAndSettle(m_tone);
        auto *range = bar();
        QMetaObject::invokeMethod(m_window.get(), "jumpToProportion", Q_ARG(float, 0.5f));
        QTest::keyClick(m_window.get(), Qt::Key_S);
        QVERIFY(std::fabs(range->getRangeStart() - 0.5f) < 0.01f);
        QVERIFY(std::fabs(m_processor->getRangeStart() - 0.5f) < 0.01f);
        // Stopped at the range start now: "s" again resets it.
        QTest::keyClick(m_window.get(), Qt::Key_S);
        QCOMPARE(range->getRangeStart(), 0.f);
        QCOMPARE(m_processor->getRangeStart(), 0.f);
    }

    // A URI list naming two files opens only the first; the recent entry is its absolute path.
    // Text that is not one absolute path of a regular file opens nothing, and a FIFO never
    // reaches the reader.
    void drops()
    {
        const QString second = m_dir.filePath("second.wav");
        QFile::copy(m_tone, second);
        const QString fifo = m_dir.filePath("pipe.wav");
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);

        auto drop = [this](const char *format, const QByteArray &bytes) {
            QMimeData data;
            data.setData(format, bytes);
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data,
                                  Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_window.get(), &enter);
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data,
                               Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_window.get(), &dropped);
            return std::make_pair(enter.isAccepted(), dropped.isAccepted());
        };

        const auto accepted = drop("text/uri-list",
                                   QUrl::fromLocalFile(m_tone).toEncoded() + "\r\n"
                                           + QUrl::fromLocalFile(second).toEncoded() + "\r\n");
        QVERIFY(accepted.first && accepted.second);
        QCOMPARE(m_processor->getFileName(), m_tone);
        QCOMPARE(Halvorn::RecentFiles::getInstance()->getRecentFiles().front(), m_tone);
        QCOMPARE(setting("General", "last-open-directory").toString(), m_dir.path());

        QVERIFY(drop("text/plain", second.toLocal8Bit()).second);
        QCOMPARE(m_processor->getFileName(), second);

        QVERIFY(!drop("text/plain", "second.wav").second);
        QVERIFY(!drop("text/plain", fifo.toLocal8Bit()).second);
        QVERIFY(!drop("text/uri-list", QUrl::fromLocalFile(fifo).toEncoded()).second);
        QCOMPARE(m_processor->getFileName(), second);
        QVERIFY(!drop("application/octet-stream", "x").first);
    }

    // Loading a long file does not change the user's ratio: at 2 its 85 minutes become 170,
    // more than the duration box holds.
    void longFileKeepsTheRatio()
    {
        const QString path = m_dir.filePath("long.wav");
        writeLongLowRateWav(path, 8000, 85 * 60);
        speedDial()->setMappedValue(-100.f); // as the dial's owner would: it emits
        QCOMPARE(m_processor->getTimeRatio(), 2.0);
        m_window->open(path);
        QTRY_VERIFY_WITH_TIMEOUT(!child<QLineEdit>("durfrom")->text().isEmpty(), 60000);
        QCOMPARE(child<QLineEdit>("durfrom")->text(), QString("5100.0000"));
        QCOMPARE(m_processor->getTimeRatio(), 2.0);
        QCOMPARE(targetDuration()->value(), 9999.0); // the box's maximum
        QCOMPARE(speedDial()->getMappedValue(), -100.f);
        QFile::remove(path);
    }

    // A 120 bpm click track: the estimate and its multiples in the menu with their notes, the
    // source tempo set from it; a saved tempo wins over the estimate.
    void tempoEstimation()
    {
        const QString path = m_dir.filePath("clicks.wav");
        const auto clicks = vnatest::clickTrack(120, 44100, 44100 * 30);
        writeFloatWav(path, 2, 44100, vnatest::interleave({clicks, clicks}));

        QElapsedTimer clock;
        clock.start();
        openAndSettle(path);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(child<Halvorn::NaiveSvgButton>("bpmMenuButton")->isEnabled());
        // The estimator finds 119.9 for clicks at 120 (its lags are whole analysis steps).
        QTRY_VERIFY2(std::fabs(sourceTempo()->value() - 120.0) <= 0.5,
                     qPrintable(QString::number(sourceTempo()->value())));
        const double estimate = sourceTempo()->value();
        const QString number = QString::number(estimate, 'f', 1);
        QTRY_VERIFY2(menuTexts().contains(number + " (current)"),
                     qPrintable(menuTexts().join(" | ")));
        // Half, double, 2/3 and 3/2 of it, each noted.
        for (const auto &[factor, note] :
             std::vector<std::pair<double, QString>>{{0.5, "(half)"},
                                                     {2.0, "(double)"},
                                                     {2.0 / 3.0, "(two-thirds)"},
                                                     {1.5, "(three/two)"}}) {
            bool found = false;
            for (const QString &text : menuTexts()) {
                found |= text.endsWith(" " + note)
                        && std::fabs(text.section(' ', 0, 0).toDouble() - estimate * factor) < 1.0;
            }
            QVERIFY2(found, qPrintable(note + ": " + menuTexts().join(" | ")));
        }
        // The source tempo is kept for the file.
        QCOMPARE(setting("Last Source Tempo", VNA::savedTempoKey(path)).toFloat(), float(estimate));

        // Another source tempo: the estimate is noted as such.
        sourceTempo()->setValue(100);
        QTRY_VERIFY2(menuTexts().contains(number + " (my estimate)"),
                     qPrintable(menuTexts().join(" | ")));

        // Choosing an entry sets the source tempo and keeps it.
        for (QAction *a : tempoMenu()->actions()) {
            if (std::fabs(a->text().section(' ', 0, 0).toDouble() - estimate * 2 / 3) < 1.0) {
                a->trigger();
                break;
            }
        }
        QVERIFY(std::fabs(sourceTempo()->value() - estimate * 2 / 3) < 1.0);
        QCOMPARE(setting("Last Source Tempo", VNA::savedTempoKey(path)).toFloat(),
                 float(sourceTempo()->value()));

        // A saved tempo of 98.5 for the file sets the source tempo on the next open.
        {
            QSettings settings;
            settings.beginGroup("Last Source Tempo");
            settings.setValue(VNA::savedTempoKey(path), 98.5f);
        }
        openAndSettle(m_tone);
        openAndSettle(path);
        QTRY_COMPARE(sourceTempo()->value(), 98.5);
        QTRY_VERIFY2(menuTexts().contains(number + " (my estimate)"),
                     qPrintable(menuTexts().join(" | ")));
    }

    // A four-second loop of clicks at 120: the whole file is 8 beats, and its length gives
    // exactly 120, which replaces the estimator's 119.9 and becomes the estimate.
    void loopTempo()
    {
        const QString path = m_dir.filePath("loop.wav");
        const auto clicks = vnatest::clickTrack(120, 44100, 44100 * 4);
        writeFloatWav(path, 2, 44100, vnatest::interleave({clicks, clicks}));
        openAndSettle(path);
        QTRY_COMPARE(sourceTempo()->value(), 120.0);
        QTRY_VERIFY2(menuTexts().contains("120.0 (current)"), qPrintable(menuTexts().join(" | ")));
        sourceTempo()->setValue(100);
        QTRY_VERIFY2(menuTexts().contains("120.0 (my estimate)"),
                     qPrintable(menuTexts().join(" | ")));
    }

    // While playing the live level shows; paused, it is hidden again.
    void liveLevel()
    {
        openAndSettle(m_tone);
        child<QPushButton>("more")->click();
        auto *level = child<Halvorn::LevelControl>("levelControl");
        QVERIFY(level->isVisible());
        const QImage before = level->grab().toImage();
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QVERIFY(m_processor->isPlaying());
        // The meter lights in the normal level colour as the output level arrives.
        const auto lit = [level] {
            const QImage image = level->grab().toImage();
            int n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += c.green() > 100 && c.red() < 60 && c.blue() < 60 ? 1 : 0;
                }
            }
            return n;
        };
        QCOMPARE(lit(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(lit() > 20, 3000);
        level->grab().save(QString(VNA_SCREENSHOT_DIR) + "/slots-level-playing.png");
        m_window->grab().save(QString(VNA_SCREENSHOT_DIR) + "/slots-window-playing.png");
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QVERIFY(!m_processor->isPlaying());
        level->grab().save(QString(VNA_SCREENSHOT_DIR) + "/slots-level-paused.png");
        before.save(QString(VNA_SCREENSHOT_DIR) + "/slots-level-before.png");
        QTRY_VERIFY(level->grab().toImage() == before);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("VarnuleTests");
    QApplication::setApplicationName("InterfaceSlotsTests");
    InterfaceSlotsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "InterfaceSlotsTest.moc"
