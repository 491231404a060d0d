/*
 * Drives a LevelControl with synthetic mouse, wheel, hover and paint events and checks its
 * positions 0 to 31, its gains and its valueChanged signals. What it draws is checked by grabbing
 * the widget into an image and looking for exact colours in the middle row. Setting the value from
 * code is silent, so the tests place the control first and then count only the signals of what
 * follows. Paints that might not end run under a second thread that aborts the process on a
 * timeout.
 */
#include "ControlsTestSupport.h"
#include "StreamCapture.h"

#include "base/AudioLevel.h"
#include "halvorngui/LevelControl.h"

#include <QImage>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using Halvorn::LevelControl;
using namespace controlstest;

namespace {

// The pixel searches match exactly, so these must equal the colours the control paints with;
// another shade there would bring the counts down to 0.
const QRgb insetColour = QColor("#b0b0b0").rgb();
const QRgb normalColour = QColor("#109010").rgb();
const QRgb excessColour = QColor("#901010").rgb();

// Counts the pixels of one colour in the middle row of the control's picture.
int countInMiddleRow(LevelControl &control, QRgb colour)
{
    // grab() renders the widget off screen, so it need not be shown. RGB32 gives one known pixel
    // layout, and the mask below compares red, green and blue without the alpha byte.
    const QImage image = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x) {
        if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) {
            ++n;
        }
    }
    return n;
}

// The rightmost x of a colour in the middle row, or -1.
int rightmostInMiddleRow(LevelControl &control, QRgb colour)
{
    const QImage image = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int y = image.height() / 2;
    for (int x = image.width() - 1; x >= 0; --x) {
        if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) {
            return x;
        }
    }
    return -1;
}

// Ends the program with a message if the guarded code has not returned in time: a paint that
// never ends would otherwise hang the whole test run.
class Watchdog
{
public:
    Watchdog(const char *what, int seconds)
        : m_thread([this, what, seconds] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate covers a spurious wake-up as well as a destructor that set the flag
            // before this thread began to wait. A false result means the time ran out with the
            // flag still unset.
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds),
                                 [this] { return m_finished; })) {
                fprintf(stderr, "FAIL: %s did not return within %d s\n", what, seconds);
                // A stuck paint cannot be interrupted from another thread, so the whole process
                // ends instead of one test failing.
                std::abort();
            }
        })
    { }
    ~Watchdog()
    {
        {
            // The inner block drops the lock before join(): the waiting thread must take the mutex
            // again to leave wait_for, so holding it here would deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Has to stay the last member. Members are built in declaration order, and the thread uses the
    // mutex, the condition and the flag as soon as it starts.
    std::thread m_thread;
};

// Goes through the gain and checks that the control maps it back to the same position. A failing
// QCOMPARE returns only from this helper, so the calling test is marked as failed but runs on.
void setPosition(LevelControl &control, int position)
{
    control.setValue(Halvorn::fader_position_to_gain(position, 32, 1));
    QCOMPARE(control.getPosition(), position);
}

} // namespace

// QTest runs the private slots as tests, initTestCase first, and calls a slot once for each row of
// the _data slot named after it. Q_OBJECT in a .cpp file needs the .moc include at the end.
class LevelControlTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useDesignFont(); }

    void startsAtUnity()
    {
        LevelControl control;
        QCOMPARE(control.getPosition(), 25);
        QCOMPARE(control.getDefaultPosition(), 25);
        QCOMPARE(control.getValue(), 1.f);
        QCOMPARE(control.objectName(), QStringLiteral("levelControl"));
        QCOMPARE(control.frameStyle(), int(QFrame::StyledPanel));

        QSignalSpy changed(&control, &LevelControl::valueChanged);
        // A gain beyond the top is held at the last position. Neither this call nor the one with 0
        // emits valueChanged, as the count at the end shows.
        control.setValue(100.f);
        QCOMPARE(control.getPosition(), 31);
        // The law's top is 32 steps, so the last position is short of +10 dB.
        QVERIFY(std::fabs(control.getValue() - 2.33f) < 0.01f);
        control.setValue(0.f);
        QCOMPARE(control.getPosition(), 0);
        QCOMPARE(control.getValue(), 0.f);
        QCOMPARE(changed.count(), 0);
    }

    void pressAloneAndDrag()
    {
        LevelControl control;
        control.resize(200, 19);
        setPosition(control, 10);
        QSignalSpy changed(&control, &LevelControl::valueChanged);
        press(&control, QPoint(50, 9));
        QCOMPARE(control.getPosition(), 10);
        QCOMPARE(changed.count(), 0);

        // Half the width is half the positions, counted from where the drag began.
        dragTo(&control, QPoint(150, 9));
        // The drag covers 100 of 200 pixels, which is 16 of 32 positions, so 10 becomes 26.
        QCOMPARE(control.getPosition(), 26);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toFloat(), Halvorn::fader_position_to_gain(26, 32, 1));
        dragTo(&control, QPoint(1000, 9));
        QCOMPARE(control.getPosition(), 31);
        // The offset counts from the press and not from the last move, so overshooting to the
        // right leaves nothing to undo before the position reaches 0.
        dragTo(&control, QPoint(-1000, 9));
        QCOMPARE(control.getPosition(), 0);
        release(&control, QPoint(-1000, 9));
        // Not dragging any more.
        dragTo(&control, QPoint(150, 9));
        QCOMPARE(control.getPosition(), 0);
    }

    void wheel_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("expected");
        // A delta of 120 is one position. A smaller one such as 30 still moves a whole position,
        // and 480 from position 30 stops at 31.
        QTest::newRow("up at the top") << 31 << 120 << 31;
        QTest::newRow("down at the bottom") << 0 << -120 << 0;
        QTest::newRow("down to silence") << 1 << -120 << 0;
        QTest::newRow("two steps") << 10 << 240 << 12;
        QTest::newRow("fine step") << 10 << 30 << 11;
        QTest::newRow("past the top") << 30 << 480 << 31;
    }
    void wheel()
    {
        QFETCH(int, start);
        QFETCH(int, delta);
        QFETCH(int, expected);
        LevelControl control;
        control.resize(200, 19);
        setPosition(control, start);
        QSignalSpy changed(&control, &LevelControl::valueChanged);
        // Qualified because inside the class the plain name would find this test slot first.
        controlstest::wheel(&control, delta);
        QCOMPARE(control.getPosition(), expected);
        // A wheel event reports at most once, even for several steps, and not at all when the end
        // stop leaves the position unchanged.
        QCOMPARE(changed.count(), expected == start ? 0 : 1);
        if (expected == 0 && start != 0) {
            QCOMPARE(changed.at(0).at(0).toFloat(), 0.f);
        }
    }

    void defaultAndResets()
    {
        LevelControl control;
        control.resize(200, 19);
        QSignalSpy changed(&control, &LevelControl::valueChanged);
        control.setDefaultValue(Halvorn::fader_position_to_gain(20, 32, 1));
        QCOMPARE(control.getDefaultPosition(), 20);
        QCOMPARE(control.getPosition(), 25);
        QCOMPARE(changed.count(), 0);
        control.resetToDefault();
        QCOMPARE(control.getPosition(), 20);
        QCOMPARE(changed.count(), 1);
        control.resetToDefault();
        QCOMPARE(changed.count(), 1);

        setPosition(control, 5);
        QTest::mouseDClick(&control, Qt::LeftButton, Qt::NoModifier, QPoint(100, 9));
        QCOMPARE(control.getPosition(), 20);
        QCOMPARE(changed.count(), 2);

        setPosition(control, 5);
        // A press with Ctrl resets like the double click but starts no drag: the move to 190
        // leaves the position at 20 and adds no signal.
        press(&control, QPoint(100, 9), Qt::ControlModifier);
        dragTo(&control, QPoint(190, 9));
        release(&control, QPoint(190, 9));
        QCOMPARE(control.getPosition(), 20);
        QCOMPARE(changed.count(), 3);
    }

    void liveLevelShowsOnTheBars()
    {
        LevelControl control;
        control.resize(200, 19);
        control.showLiveLevel(0.f);
        QCOMPARE(countInMiddleRow(control, normalColour), 0);
        QCOMPARE(countInMiddleRow(control, excessColour), 0);

        // +12 dB is past the top: every bar lit, red from the marker on to the right end.
        control.showLiveLevel(4.f);
        QVERIFY(countInMiddleRow(control, normalColour) > 0);
        QVERIFY(countInMiddleRow(control, excessColour) > 0);
        // The bounds are image pixels of a 200 pixel wide control, at a device pixel ratio of 1.
        // Red has to reach the right end, and green has to stop before 160.
        QVERIFY(rightmostInMiddleRow(control, excessColour) > 180);
        QVERIFY(rightmostInMiddleRow(control, normalColour) < 160);

        // A level below unity stays green.
        control.showLiveLevel(0.5f);
        QVERIFY(countInMiddleRow(control, normalColour) > 0);
        QCOMPARE(countInMiddleRow(control, excessColour), 0);

        // With the pointer over it the set position shows instead, in the inset colour.
        QEvent enter(QEvent::Enter);
        // sendEvent delivers before it returns, so the next grab already shows the hovered state.
        QApplication::sendEvent(&control, &enter);
        QCOMPARE(countInMiddleRow(control, normalColour), 0);
        QVERIFY(countInMiddleRow(control, insetColour) > 20);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&control, &leave);
        QVERIFY(countInMiddleRow(control, normalColour) > 0);

        control.hideLiveLevel();
        QCOMPARE(countInMiddleRow(control, normalColour), 0);
    }

    void zeroSizeWarns()
    {
        LevelControl control;
        control.resize(0, 19);
        vnatest::StreamCapture err;
        // Qt paints nothing of a widget without area, so the paint event is sent by hand; the
        // frame's painter then complains that it is outside a paint, which is not of interest.
        const QtMessageHandler previous = qInstallMessageHandler(
                [](QtMsgType, const QMessageLogContext &, const QString &) {});
        QPaintEvent paint(QRect(0, 0, 1, 1));
        QApplication::sendEvent(&control, &paint);
        // Restored before the check, because a failing QVERIFY2 returns at once and would leave
        // Qt's messages discarded for the later tests. The expected warning is captured although
        // the handler drops everything, so it does not pass through Qt's logging.
        qInstallMessageHandler(previous);
        QVERIFY2(err.text().find("WARNING: LevelControl::paintEvent: invalid size 0 x 19\n")
                         != std::string::npos,
                 err.text().c_str());
    }

    void narrowControlsFinishPainting_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("live");
        // Each width is tried with the set position at the top and with a live level past the top,
        // which makes 12 rows.
        for (int width : {1, 5, 12, 15, 20, 25}) {
            QTest::addRow("%d set", width) << width << false;
            QTest::addRow("%d live", width) << width << true;
        }
    }
    void narrowControlsFinishPainting()
    {
        QFETCH(int, width);
        QFETCH(bool, live);
        LevelControl control;
        control.resize(width, 19);
        if (live) {
            control.showLiveLevel(4.f);
        } else {
            control.setValue(100.f);
        }
        // Created after the setup so that its 20 seconds cover only the painting. It is destroyed
        // on leaving the slot, also when QVERIFY returns early.
        Watchdog watchdog("painting a narrow level control", 20);
        QVERIFY(!control.grab().isNull());
    }
};

// Returns the result of qExec, which is 0 when no test failed.
int runLevelControlTests(int argc, char **argv)
{
    LevelControlTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LevelControlTest.moc"
