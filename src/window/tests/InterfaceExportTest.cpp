// The main window's export commands and playback level with the real processor on the PulseAudio
// null sink of the test services: the level as it reaches the sink, drag output into its private
// folder, closing the window in the middle of an export, Save As and Batch.
#include "Interface.h"
#include "LogCallbacks.h"
#include "processor/Processor.h"

#include "AudioServices.h"
#include "QtLeakSuppressions.h"
#include "RealTimeBuild.h"
#include "TestSignals.h"
#include "WavHeader.h"
#include "WindowTestSupport.h"

#include "halvorngui/DragLabel.h"
#include "halvorngui/LevelControl.h"
#include "halvorngui/NaiveSvgButton.h"
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr size_t kRate = 44100;

// A build that does not keep real time underruns now and then: the level is measured over the
// pieces of the recording that sound, and such a build listens for longer.
constexpr int kListenMs = vnatest::kRealTimeBuild ? 2000 : 6000;

// The median level (dB) of the 20 ms pieces of a 48 kHz recording whose peak reaches 0.01, and
// how many there were.
std::pair<double, size_t> soundingLevelDb(const std::vector<float> &x)
{
    const size_t piece = 960;
    std::vector<double> levels;
    for (size_t i = 0; i + piece <= x.size(); i += piece) {
        const float peak = std::fabs(
                *std::max_element(x.begin() + long(i), x.begin() + long(i + piece),
                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
        // a piece that holds the start or end of a dropout is not whole
        if (peak >= 0.01f && std::fabs(x[i]) + std::fabs(x[i + piece - 1]) > 0.f) {
            levels.push_back(vnatest::rmsDb(x.data() + i, piece));
        }
    }
    if (levels.empty()) {
        return {-1000.0, 0};
    }
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return {levels[levels.size() / 2], levels.size()};
}

void writeTone(const QString &path, double seconds, double amplitude)
{
    const auto tone = vnatest::sine(440.0, double(kRate), size_t(seconds * kRate), amplitude);
    const auto frames = vnatest::interleave({tone, tone});
    std::unique_ptr<zelvane::AudioWriteStream> w(
            zelvane::AudioWriteStreamFactory::createWriteStream({path.toStdString(), 2, kRate}));
    w->putInterleavedFrames(tone.size(), frames.data());
    w->finish();
}

size_t framesIn(const QString &path)
{
    std::unique_ptr<zelvane::AudioReadStream> r(
            zelvane::AudioReadStreamFactory::createReadStream(path.toStdString()));
    std::vector<float> buf(4096 * r->getChannelCount());
    size_t total = 0, got;
    while ((got = r->readInterleavedFrames(4096, buf.data())) > 0) {
        total += got;
    }
    return total;
}

using vnatest::onNextMessageBox;

// Waits until `spy` has seen `count` signals in all. QSignalSpy::wait() counts only the signals
// that come while it waits: whatever runs the event loop before it (a qWait, a grab, a modal
// dialog) may deliver an export's queued end first, and wait() then waits for one that never
// comes.
bool waitForCount(QSignalSpy &spy, int count, int ms)
{
    return QTest::qWaitFor([&] { return spy.count() >= count; }, ms);
}

mode_t currentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

int modeOf(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Turns the level control's wheel one step at a time until it stands at `position`.
void moveLevelTo(Halvorn::LevelControl *control, int position)
{
    while (control->getPosition() != position) {
        const int step = control->getPosition() < position ? 120 : -120;
        const QPointF at(control->width() / 2.0, control->height() / 2.0);
        QWheelEvent wheel(at, QPointF(control->mapToGlobal(at.toPoint())), QPoint(),
                          QPoint(0, step), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        const int before = control->getPosition();
        QApplication::sendEvent(control, &wheel);
        if (control->getPosition() == before) {
            QFAIL("the level control does not move");
        }
    }
}

} // namespace

class InterfaceExportTest
    : public QObject
    , protected vnatest::WindowFixture
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    void makeWindow()
    {
        showWindow();
        if (QTest::currentTestFailed()) {
            return;
        }
        // The drag output and the level sit among the detailed options.
        auto *more = m_window->findChild<QPushButton *>("more");
        QVERIFY(more);
        more->click();
        // Play to the PulseAudio server's default sink, the null sink, whatever else runs.
        const int pulse = m_window->getDeviceLabels().indexOf(QRegularExpression(".*PulseAudio.*"));
        QVERIFY2(pulse > 0, qPrintable(m_window->getDeviceLabels().join(" | ")));
        QMetaObject::invokeMethod(m_window.get(), "deviceOptChanged", Q_ARG(int, pulse));
        QCOMPARE(QString::fromStdString(m_processor->getChosenDevice().implementation),
                 QString("pulse"));
    }

    void openAndWait(const QString &path)
    {
        m_window->open(path);
        QTRY_VERIFY_WITH_TIMEOUT(m_processor->getFileReadStatus()
                                         && *m_processor->getFileReadStatus()
                                                 == VNA::Processor::ReadComplete,
                                 10000);
    }

    Halvorn::NaiveSvgButton *dragButton()
    {
        return m_window->findChild<Halvorn::NaiveSvgButton *>("dragbutton");
    }
    Halvorn::DragLabel *dragLabel()
    {
        return m_window->findChild<Halvorn::DragLabel *>("draglabel");
    }
    QProgressBar *dragProgress() { return m_window->findChild<QProgressBar *>("dragprogress"); }

    QString levelReadout()
    {
        for (QLabel *label : m_window->findChildren<QLabel *>()) {
            if (label->text().endsWith(" dB")) {
                return label->text();
            }
        }
        return QString();
    }

    // The window's PNG in the build tree, for looking at.
    void snapshot(const QString &name)
    {
        QTest::qWait(50); // layout requests are handled by the event loop
        m_window->grab().save(QDir(QCoreApplication::applicationDirPath()).filePath(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        startProcessor();
    }

    void init() { makeWindow(); }

    void cleanup() { closeWindow(); }

    void cleanupTestCase() { m_processor.reset(); }

    // Position 0 is silence, 25 the source's own level, 31 about +7.35 dB; the readout follows.
    void playbackLevelAtTheSink_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("gainDb");
        QTest::addColumn<QString>("readout");
        QTest::newRow("0") << 0 << -1000.0 << "-inf dB";
        QTest::newRow("25") << 25 << 0.0 << "+0.0 dB";
        QTest::newRow("31") << 31 << 7.35 << "";
    }

    void playbackLevelAtTheSink()
    {
        QFETCH(int, position);
        QFETCH(double, gainDb);
        QFETCH(QString, readout);
        const QString tone = m_dir.filePath("level.wav");
        if (!QFile::exists(tone)) {
            writeTone(tone, 4.0, 0.2);
        }
        openAndWait(tone);
        auto *level = m_window->findChild<Halvorn::LevelControl *>("levelControl");
        QVERIFY(level);
        if (level->getPosition() == position) {
            moveLevelTo(level, position == 0 ? 1 : position - 1);
        }
        moveLevelTo(level, position);
        if (readout.isEmpty()) {
            const double db = 20.0 * std::log10(double(level->getValue()));
            QVERIFY2(std::fabs(db - gainDb) < 0.05, qPrintable(QString::number(db)));
            readout = QString::asprintf("%+.1f dB", db);
        }
        QCOMPARE(levelReadout(), readout);

        zvtest::MonitorRecorder recorder;
        QVERIFY(recorder.waitForData());
        m_processor->setPlaying(true);
        QTest::qWait(kListenMs);
        const std::vector<float> left = recorder.channel(0);
        m_processor->setPlaying(false);

        const double source = 20.0 * std::log10(0.2 / std::sqrt(2.0));
        if (position == 0) {
            float peak = 0.f;
            for (float v : left) {
                peak = std::max(peak, std::fabs(v));
            }
            QCOMPARE(peak, 0.f);
            return;
        }
        const auto [heardDb, pieces] = soundingLevelDb(left);
        QVERIFY2(pieces >= 25, qPrintable(QString("%1 pieces heard").arg(pieces)));
        const double measured = heardDb - source;
        qInfo("position %d: %+.2f dB at the sink (expected %+.2f)", position, measured, gainDb);
        QVERIFY2(std::fabs(measured - gainDb) < 0.5, qPrintable(QString::number(measured)));
    }

    // The readout shows the level from the moment the detailed options are shown.
    void levelReadoutFromTheStart() { QCOMPARE(levelReadout(), QString("+0.0 dB")); }

    void dragOutput()
    {
        const QString first = m_dir.filePath("first.wav");
        writeTone(first, 2.0, 0.3);
        openAndWait(first);
        auto *button = dragButton();
        QVERIFY(button && button->isEnabled());
        const QString normalTip = button->toolTip();

        QSignalSpy done(m_window.get(), &VNA::Interface::exportFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->toolTip(), QString("Click to cancel"));
        QVERIFY(dragProgress()->isVisible());
        snapshot("export-drag-running.png");
        QVERIFY(waitForCount(done, 1, 20000));
        QCOMPARE(done.at(0).at(0).toBool(), true);

        QVERIFY(!dragProgress()->isVisible());
        QCOMPARE(button->toolTip(), normalTip);
        QCOMPARE(dragLabel()->text(), QString("Drag file from here"));
        const QString exported = dragLabel()->getFilePath();
        QVERIFY(QFile::exists(exported));
        QCOMPARE(framesIn(exported), size_t(2 * kRate));
        // In a folder of its own that only the user may enter; the file itself has the mode of
        // any new file of the user's.
        QCOMPARE(modeOf(QFileInfo(exported).absolutePath()), 0700);
        QCOMPARE(modeOf(exported), int(0666 & ~currentUmask()));
        const auto data = Halvorn::DragLabel::makeDragData(exported);
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(exported)});
        snapshot("export-drag-done.png");

        // The next export replaces the previous one.
        const QString second = m_dir.filePath("second.wav");
        writeTone(second, 1.0, 0.3);
        openAndWait(second);
        QTest::mouseClick(button, Qt::LeftButton);
        // The export may end while the event loop runs for something else: its end still counts.
        QTRY_VERIFY_WITH_TIMEOUT(!dragProgress()->isVisible(), 20000);
        QVERIFY(waitForCount(done, 2, 0));
        const QString next = dragLabel()->getFilePath();
        QVERIFY(next != exported);
        QVERIFY(QFile::exists(next));
        QVERIFY(!QFile::exists(exported));

        // Cancelled: the button is itself again and nothing new is written.
        m_processor->setTimeRatio(4.0);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->toolTip(), normalTip);
        QVERIFY(waitForCount(done, 3, 20000));
        QCOMPARE(done.last().at(0).toBool(), false);
        QCOMPARE(dragLabel()->getFilePath(), next);
        QCOMPARE(QDir(QFileInfo(next).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"second.wav"});
        m_processor->setTimeRatio(1.0);

        // Closing the window removes the export and its folder.
        const QString folder = QFileInfo(next).absolutePath();
        m_window.reset();
        QVERIFY(!QFile::exists(next));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Opening another file, or failing to open one, ends the drag offer of the file that was
    // open, whether its export had finished or was still running: the drag folder is empty and
    // the label and button are as at the start. The next click exports the new file.
    void openingEndsTheDragOffer_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("fails");
        QTest::newRow("offered, another file") << false << false;
        QTest::newRow("offered, a failed open") << false << true;
        QTest::newRow("exporting, another file") << true << false;
        QTest::newRow("exporting, a failed open") << true << true;
    }
    void openingEndsTheDragOffer()
    {
        QFETCH(bool, running);
        QFETCH(bool, fails);
        const QString first = m_dir.filePath("offered.wav"), next = m_dir.filePath("next.wav");
        const QString bad = m_dir.filePath("not audio.wav");
        if (!QFile::exists(first)) {
            writeTone(first, 20.0, 0.3);
            writeTone(next, 1.0, 0.3);
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a wave file at all");
        }
        openAndWait(first);
        auto *button = dragButton();
        const QString normalTip = button->toolTip();
        QSignalSpy done(m_window.get(), &VNA::Interface::exportFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(waitForCount(done, 1, 30000));
        const QString folder = QFileInfo(dragLabel()->getFilePath()).absolutePath();
        const auto contents = [&] {
            return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        };
        QCOMPARE(contents(), QStringList{"offered.wav"});
        if (running) {
            m_processor->setTimeRatio(4.0);
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_VERIFY(dragProgress()->value() > 0);
            QCOMPARE(button->toolTip(), QString("Click to cancel"));
        }

        if (fails) {
            onNextMessageBox([](QMessageBox *) {});
        }
        m_window->open(fails ? bad : next);
        m_processor->setTimeRatio(1.0);
        QCOMPARE(done.count(), running ? 2 : 1);
        QCOMPARE(contents(), QStringList());
        QCOMPARE(dragLabel()->text(), QString());
        QCOMPARE(dragLabel()->getFilePath(), QString());
        QVERIFY(dragLabel()->isVisible());
        QVERIFY(!dragProgress()->isVisible());
        QCOMPARE(button->toolTip(), normalTip);
        QCOMPARE(button->isEnabled(), !fails);
        // Whatever the ended export had still queued changes nothing.
        QTest::qWait(200);
        QCOMPARE(done.count(), running ? 2 : 1);
        QVERIFY(!dragProgress()->isVisible());
        if (fails) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_processor->getFileReadStatus()
                                         && *m_processor->getFileReadStatus()
                                                 == VNA::Processor::ReadComplete,
                                 10000);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(waitForCount(done, done.count() + 1, 30000));
        QCOMPARE(done.last().at(0).toBool(), true);
        QCOMPARE(contents(), QStringList{"next.wav"});
        QCOMPARE(dragLabel()->text(), QString("Drag file from here"));
    }

    void closingDuringAnExportJoinsAndRemoves()
    {
        const QString longer = m_dir.filePath("longer.wav");
        writeTone(longer, 30.0, 0.3);
        openAndWait(longer);
        m_processor->setTimeRatio(2.0);
        // A temporary folder of this test's own: another run of this program on the machine
        // makes and removes folders of the same names in the shared one meanwhile.
        QTemporaryDir temp(m_dir.filePath("tmp-XXXXXX"));
        QVERIFY(temp.isValid());
        const QByteArray savedTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const auto restoreTemp = qScopeGuard([&] {
            if (savedTemp.isNull()) {
                qunsetenv("TMPDIR");
            } else {
                qputenv("TMPDIR", savedTemp);
            }
        });
        // The private folders of this program, as temporary folders are named.
        const auto folders = [] {
            return QDir::temp().entryList({QCoreApplication::applicationName() + "-*"},
                                          QDir::Dirs | QDir::NoDotAndDotDot);
        };
        const QStringList before = folders();
        QTest::mouseClick(dragButton(), Qt::LeftButton);
        QTRY_VERIFY(dragProgress()->value() > 0);
        QCOMPARE(folders().size(), before.size() + 1);
        m_window.reset(); // cancels and joins the job, then removes what it made
        m_processor->setTimeRatio(1.0);
        QCOMPARE(folders(), before);
    }

    void saveAs()
    {
        const QString source = m_dir.filePath("save.wav");
        writeTone(source, 2.0, 0.3);
        openAndWait(source);
        m_processor->setTimeRatio(1.5);
        QSignalSpy done(m_window.get(), &VNA::Interface::exportFinished);
        const QString target = m_dir.filePath("saved.opus");
        m_window->saveTo(target);
        QVERIFY(waitForCount(done, 1, 30000));
        QCOMPARE(done.at(0).at(0).toBool(), true);
        QVERIFY(QFile::exists(target));
        QCOMPARE(modeOf(target), int(0666 & ~currentUmask()));

        // Never over its own source: the reason in a message box, the source as it was.
        const QByteArray before = [&] {
            QFile f(source);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        QString text;
        onNextMessageBox([&](QMessageBox *box) {
            text = box->text();
            QCOMPARE(box->textFormat(), Qt::PlainText);
        });
        m_window->saveTo(source);
        QVERIFY(waitForCount(done, 2, 30000));
        QCOMPARE(done.last().at(0).toBool(), false);
        QCOMPARE(text,
                 QString("Could not save the audio: The file would overwrite its own source "
                         "\"%1\".")
                         .arg(source));
        QFile f(source);
        f.open(QIODevice::ReadOnly);
        QCOMPARE(f.readAll(), before);
        m_processor->setTimeRatio(1.0);
    }

    // Save As onto the open file itself (under its own name or another) is refused at once,
    // and the dialog stays open for another name; a name of some other file gets the dialog's
    // question about replacing it.
    void saveAsOntoItsOwnSource_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        const QString source = m_dir.filePath("own.wav");
        const QString refusal
                = QString("The file would overwrite its own source \"%1\".").arg(source);
        QTest::newRow("its own name") << source << refusal;
        QTest::newRow("a link to it") << m_dir.filePath("own link.wav") << refusal;
        QTest::newRow("another file") << m_dir.filePath("other.wav")
                                      << "other.wav already exists.\nDo you want to replace it?";
    }
    void saveAsOntoItsOwnSource()
    {
        QFETCH(QString, target);
        QFETCH(QString, message);
        const QString source = m_dir.filePath("own.wav");
        if (!QFile::exists(source)) {
            writeTone(source, 1.0, 0.3);
            writeTone(m_dir.filePath("other.wav"), 1.0, 0.3);
            QVERIFY(QFile::link(source, m_dir.filePath("own link.wav")));
        }
        openAndWait(source);
        QSignalSpy done(m_window.get(), &VNA::Interface::exportFinished);
        bool stayedOpen = false;
        QStringList chosen;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            answer.stop();
            // The name goes in as the user writes it, over the proposed one, and Save is
            // clicked. (selectFile() is no stand-in: it leaves a focused name box as it is,
            // and while the dialog is still reading its folder it can empty the name.)
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
            QVERIFY(name && buttons && buttons->button(QDialogButtonBox::Save));
            name->setText(QFileInfo(target).fileName());
            chosen = dialog->selectedFiles();
            buttons->button(QDialogButtonBox::Save)->click();
            stayedOpen = dialog->isVisible();
            dialog->reject();
        });
        answer.start(10);
        vnatest::MessageBoxCloser boxes;
        QMetaObject::invokeMethod(m_window.get(), "save");
        QCOMPARE(chosen, QStringList{target});
        QCOMPARE(boxes.texts(), QStringList{message});
        QVERIFY(stayedOpen);
        QTest::qWait(100);
        QCOMPARE(done.count(), 0);
    }

    // Save As once the open file has been deleted says so, and asks for no name.
    void saveAsAfterTheSourceWasDeleted()
    {
        const QString source = m_dir.filePath("deleted.wav");
        writeTone(source, 1.0, 0.3);
        openAndWait(source);
        QVERIFY(QFile::remove(source));
        QSignalSpy done(m_window.get(), &VNA::Interface::exportFinished);
        int dialogs = 0;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                ++dialogs;
                dialog->reject();
            }
        });
        answer.start(10);
        vnatest::MessageBoxCloser boxes;
        QMetaObject::invokeMethod(m_window.get(), "save");
        QCOMPARE(boxes.texts(),
                 QStringList{QString("Could not save the audio: The file \"%1\" no longer exists.")
                                     .arg(source)});
        QCOMPARE(dialogs, 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
    }

    void batchWithACorruptFile()
    {
        const QString a = m_dir.filePath("batch-a.wav"), b = m_dir.filePath("batch-b.wav"),
                      bad = m_dir.filePath("batch-bad.wav");
        writeTone(a, 1.0, 0.3);
        writeTone(b, 0.5, 0.3);
        {
            QFile f(bad);
            f.open(QIODevice::WriteOnly);
            f.write("not a wave file at all");
        }
        openAndWait(a);
        const QString out = m_dir.filePath("batch-out");
        QDir().mkdir(out);
        QSignalSpy done(m_window.get(), &VNA::Interface::exportFinished);
        QString text;
        onNextMessageBox([&](QMessageBox *box) { text = box->text(); });
        m_window->batchInto({a, bad, b}, out);
        QVERIFY(waitForCount(done, 1, 30000));
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QVERIFY2(text.startsWith("2 of 3 files written.\n\nNot written:\nbatch-bad.wav: "),
                 qPrintable(text));
        QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{"batch-a.wav", "batch-b.wav"}));
    }

    // Files whose headers claim what playback refuses are that file's error in the summary, with
    // the reason, and the others are written; with the pitch changed, as the finer engine then
    // resamples. Before, the 129-channel file ended the program and the 100 MHz one held the
    // batch for minutes.
    void batchWithHostileHeaders()
    {
        const QString a = m_dir.filePath("hostile-a.wav"), b = m_dir.filePath("hostile-b.wav");
        const QString wide = m_dir.filePath("wide.wav"), fast = m_dir.filePath("fast.wav");
        writeTone(a, 0.5, 0.3);
        writeTone(b, 0.5, 0.3);
        vnatest::writeBytes(wide.toStdString(),
                            vnatest::wavFile(1, 129, 44100, 16, vnatest::tone16(129, 1000)));
        vnatest::writeBytes(fast.toStdString(),
                            vnatest::wavFile(1, 1, 100000000, 16, vnatest::tone16(1, 10000)));
        openAndWait(a);
        m_processor->setPitchScale(1.5);
        const auto restore = qScopeGuard([&] { m_processor->setPitchScale(1.0); });
        const QString out = m_dir.filePath("hostile-out");
        QDir().mkdir(out);
        QSignalSpy done(m_window.get(), &VNA::Interface::exportFinished);
        QString text;
        onNextMessageBox([&](QMessageBox *box) { text = box->text(); });
        QElapsedTimer clock;
        clock.start();
        m_window->batchInto({a, wide, fast, b}, out);
        QVERIFY(waitForCount(done, 1, 30000));
        qInfo("batch of 4 with 2 refused: %lld ms", static_cast<long long>(clock.elapsed()));
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(text,
                 QString("2 of 4 files written.\n\nNot written:\n"
                         "wide.wav: Invalid file format for file \"%1\": unsupported channel "
                         "count 129 (at most 128 can be played)\n"
                         "fast.wav: Invalid file format for file \"%2\": unsupported sample "
                         "rate 100000000 Hz (8000 to 192000 Hz can be played)")
                         .arg(wide, fast));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"hostile-a.wav", "hostile-b.wav"}));
    }

    // Closing the window (as a quit does) while a batch renders ends within a second and leaves
    // no part of a file behind. Before, a batch that had met a file declaring 100 MHz held the
    // window's end in its join for good.
    void closingDuringABatchEndsWithinASecond()
    {
        const QString longer = m_dir.filePath("batch-long.wav");
        const QString fast = m_dir.filePath("batch-fast.wav");
        writeTone(longer, 30.0, 0.3);
        vnatest::writeBytes(fast.toStdString(),
                            vnatest::wavFile(1, 1, 100000000, 16, vnatest::tone16(1, 10000)));
        openAndWait(longer);
        m_processor->setTimeRatio(2.0);
        const auto restore = qScopeGuard([&] { m_processor->setTimeRatio(1.0); });
        const QString out = m_dir.filePath("closing-out");
        QDir().mkdir(out);
        m_window->batchInto({fast, longer, longer}, out);
        auto *progress = m_window->findChild<QProgressDialog *>();
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 100, 30000);
        QElapsedTimer clock;
        clock.start();
        m_window.reset();
        qInfo("closed %lld ms after the request", static_cast<long long>(clock.elapsed()));
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_MAIN(InterfaceExportTest)
#include "InterfaceExportTest.moc"
