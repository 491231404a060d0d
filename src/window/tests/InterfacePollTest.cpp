// The main window's poll on files that fail, with the real processor on the PulseAudio null sink:
// a decoder that fails at once or part-way and memory that runs out while the file loads, each
// message once per file, and the poll stopping or going on. And the engine selectors as they
// reach the processor.
#include "FailingStream.h"
#include "Interface.h"
#include "LogCallbacks.h"
#include "QtLeakSuppressions.h"
#include "ToneFile.h"
#include "WindowTestSupport.h"
#include "processor/Processor.h"

#include "halvorngui/ComboThing.h"
#include "halvorngui/DraggableRangeProgressBar.h"
#include "zvaudiostream/AudioStreamBuilders.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Memory that runs out on the file-reading thread, on demand: this program's posix_memalign,
// in front of the C library's (and a sanitizer's), refuses every allocation of the thread named
// "FileRead" while armed. The decoded blocks are allocated there with it.
std::atomic<bool> refuseFileReadMemory{false};

bool onFileReadThread()
{
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0
            && std::strcmp(name, "FileRead") == 0;
}

} // namespace

extern "C" int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
    using Next = int (*)(void **, size_t, size_t);
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "posix_memalign"));
    if (refuseFileReadMemory.load() && onFileReadThread()) {
        return ENOMEM;
    }
    return next(out, alignment, size);
}

namespace {

template<size_t good>
using FailingStream = vnatest::FailingStream<vnatest::StreamFailure::StandardError, good>;

zelvane::AudioReadStreamBuilder<FailingStream<0>> failsAtOnce("test:failing/at-once",
                                                              {"vnafailnow"});
zelvane::AudioReadStreamBuilder<FailingStream<345 * 256>> failsPartWay("test:failing/part-way",
                                                                       {"vnafailpart"});

// Picks an item of a selector as the user does: a click on its arrow, then the item in the menu.
void pick(Halvorn::ComboThing *combo, int index)
{
    QTimer::singleShot(50, [index] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        menu->setActiveAction(menu->actions().at(index));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mouseClick(combo->findChild<QPushButton *>("combobutton"), Qt::LeftButton);
}

} // namespace

class InterfacePollTest
    : public QObject
    , protected vnatest::WindowFixture
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QPushButton *button(const char *name) { return m_window->findChild<QPushButton *>(name); }

    QTimer *pollTimer()
    {
        for (QTimer *timer :
             m_window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (timer->interval() == 100) {
                return timer;
            }
        }
        return nullptr;
    }

    // The selector whose label shows `text`.
    Halvorn::ComboThing *selector(const QString &text)
    {
        for (auto *combo : m_window->findChildren<Halvorn::ComboThing *>()) {
            for (QLabel *label : combo->findChildren<QLabel *>()) {
                if (label->text() == text) {
                    return combo;
                }
            }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeToneFile(m_dir.filePath("tone.wav"), 2.0));
        for (const char *name : {"now.vnafailnow", "part.vnafailpart"}) {
            QFile file(m_dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        startProcessor();
        vnatest::preferPulseAudio(*m_processor);
    }

    void init() { showWindow(); }

    void cleanup()
    {
        refuseFileReadMemory = false;
        closeWindow();
    }

    void cleanupTestCase() { m_processor.reset(); }

    // Each failure's message comes once per file, however often the poll runs; a file of which
    // nothing is left stops the poll and disables the file's buttons, one decoded in part plays
    // on what was decoded, with the poll going on while it plays.
    void readFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("outOfMemory");
        QTest::addColumn<bool>("play");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("playable");
        QTest::newRow("nothing decoded")
                << "now.vnafailnow" << false << false << "Failed to read file" << false;
        QTest::newRow("decoded in part")
                << "part.vnafailpart" << false << false << "Failure during decoding" << true;
        QTest::newRow("decoded in part, playing")
                << "part.vnafailpart" << false << true << "Failure during decoding" << true;
        QTest::newRow("out of memory") << "tone.wav" << true << false << "File too large" << false;
    }

    void readFailures()
    {
        QFETCH(QString, file);
        QFETCH(bool, outOfMemory);
        QFETCH(bool, play);
        QFETCH(QString, title);
        QFETCH(bool, playable);
        vnatest::MessageBoxCloser boxes;
        refuseFileReadMemory = outOfMemory;
        for (int time = 1; time <= 2; ++time) { // the same file opened again is a new file
            m_window->open(m_dir.filePath(file));
            QVERIFY(m_processor->getFileReadStatus());
            if (play) {
                QTest::mouseClick(button("play"), Qt::LeftButton);
                QVERIFY(m_processor->isPlaying());
            }
            QTRY_COMPARE_WITH_TIMEOUT(boxes.titles().size(), time, 5000);
            QTest::qWait(600); // six more polls
            QCOMPARE(boxes.titles(), QStringList(QVector<QString>(time, title).toList()));
            QCOMPARE(*m_processor->getFileReadStatus(),
                     outOfMemory ? VNA::Processor::ReadOutOfMemory : VNA::Processor::ReadFailed);

            QCOMPARE(button("play")->isEnabled(), playable);
            QCOMPARE(button("save")->isEnabled(), playable);
            QCOMPARE(button("dragbutton")->isEnabled(), playable);
            auto *bar = m_window->findChild<Halvorn::DraggableRangeProgressBar *>("playprogress");
            auto *duration = m_window->findChild<QLineEdit *>("durfrom");
            if (playable) {
                QCOMPARE(duration->text(), QString("2.0027"));
                QCOMPARE(bar->maximum(), 345);
            } else {
                QCOMPARE(duration->text(), QString());
                QCOMPARE(bar->maximum(), 1);
                QCOMPARE(m_processor->getBlockCount(), 0);
            }
            QCOMPARE(pollTimer()->isActive(), play);
            if (play) {
                QVERIFY(m_processor->isPlaying());
                QTest::mouseClick(button("play"), Qt::LeftButton);
                QTRY_VERIFY(!pollTimer()->isActive());
            }
        }
    }

    // Engine, stereo focus, crispness and formant reach the processor; the crispness row is
    // there for the faster engine only.
    void selectorsReachTheProcessor()
    {
        m_window->findChild<QPushButton *>("more")->click();
        auto *engine = selector("Finer (V3)");
        auto *stereo = selector("Normal");
        auto *crisp = selector("5. Standard");
        QVERIFY(engine && stereo && crisp);
        QVERIFY(m_processor->isFinerEngine());
        QVERIFY(!crisp->isVisible());

        pick(engine, 1);
        QVERIFY(!m_processor->isFinerEngine());
        QVERIFY(!(m_processor->getInitialOptions() & Varnule::VarnuleStretcher::OptionEngineV3));
        QVERIFY(crisp->isVisible());
        pick(crisp, 2);
        QCOMPARE(m_processor->getCrispness(), 2);
        pick(stereo, 1);
        QVERIFY(m_processor->isCenterFocus());
        auto *formant = m_window->findChild<QCheckBox *>();
        QVERIFY(formant && formant->text().startsWith("Formant"));
        QTest::mouseClick(formant, Qt::LeftButton);
        QVERIFY(m_processor->isFormantPreserving());

        pick(engine, 0);
        QVERIFY(m_processor->isFinerEngine());
        QVERIFY(!crisp->isVisible());
        pick(stereo, 0);
        QVERIFY(!m_processor->isCenterFocus());
        QTest::mouseClick(formant, Qt::LeftButton);
        QVERIFY(!m_processor->isFormantPreserving());
        m_processor->setCrispness(5);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    vnatest::nameTheApplication();
    InterfacePollTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "InterfacePollTest.moc"
