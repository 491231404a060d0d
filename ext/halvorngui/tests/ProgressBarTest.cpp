/*
 * Sends mouse, wheel and hover events to the plain and the range progress bar and checks the
 * resulting signals, drag modes, text and pixels. Most tests use a bar 408 pixels wide, where
 * proportion p lies at x = 4 + 400 * p, so the coordinates below can be worked out by hand. On the
 * range bar a press picks a handle or a seek, moves emit previews, and the release emits
 * endPreview followed by the final value if there is one to report. The order matters, so a log
 * object records the range bar's signals as text and is emptied between steps.
 */
#include "ControlsTestSupport.h"
#include "StreamCapture.h"

#include "halvorngui/DraggableProgressBar.h"
#include "halvorngui/DraggableRangeProgressBar.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

using Halvorn::DraggableProgressBar;
using Halvorn::DraggableRangeProgressBar;
using namespace controlstest;

namespace {

// Records the order in which a range bar's signals arrive, with their values.
class SignalLog : public QObject
{
public:
    // No Q_OBJECT is needed, since the class declares no signals or slots of its own and only
    // connects lambdas.
    explicit SignalLog(DraggableRangeProgressBar &bar)
    {
        auto add = [this](void (DraggableRangeProgressBar::*signal)(float), const char *name) {
            // Passing this as the context ends the connection with the log, so a bar that outlives
            // it does not call into a dead object. Bar and log live in one thread, so entries are
            // added directly, in the order of emission.
            connect(m_bar, signal, this, [this, name](float p) {
                // The number is written in its short form, so 0.25f gives "rangeStartChanged
                // 0.25". The expected strings use fractions that a float holds exactly.
                m_entries << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(double(p));
            });
        };
        // Must be set before the first add(), because the lambda reads m_bar when it is called.
        m_bar = &bar;
        add(&DraggableRangeProgressBar::rangeStartChanged, "rangeStartChanged");
        add(&DraggableRangeProgressBar::rangeEndChanged, "rangeEndChanged");
        add(&DraggableRangeProgressBar::proportionChanged, "proportionChanged");
        add(&DraggableRangeProgressBar::previewRangeStart, "previewRangeStart");
        add(&DraggableRangeProgressBar::previewRangeEnd, "previewRangeEnd");
        add(&DraggableRangeProgressBar::previewProportion, "previewProportion");
        // Connected apart from the others because this signal carries no value and does not fit
        // the signature add() takes.
        connect(m_bar, &DraggableRangeProgressBar::endPreview, this,
                [this] { m_entries << QStringLiteral("endPreview"); });
    }
    // Hands over the entries and empties the log, so the next comparison sees only what came after
    // this call.
    QStringList take()
    {
        QStringList entries = m_entries;
        m_entries.clear();
        return entries;
    }

private:
    // Not owned; it is used only while the constructor makes the connections.
    DraggableRangeProgressBar *m_bar = nullptr;
    QStringList m_entries;
};

// A play bar as the window has it: 408 pixels wide, so that the usable span is 400 pixels.
std::unique_ptr<DraggableRangeProgressBar> makeRangeBar()
{
    auto bar = std::make_unique<DraggableRangeProgressBar>();
    // 4 pixels at each side lie outside the span, which leaves 400.
    bar->resize(408, 24);
    // Minimum and maximum must differ: a range of 0 to 0 makes the bar busy, and it then ignores
    // the mouse.
    bar->setRange(0, 1000);
    bar->setValue(0);
    return bar;
}

// Sends a move only if the two positions differ. With equal ones no move event arrives, and the
// tests of plain clicks rely on that to see no preview entry.
void click(QWidget *w, int pressX, int releaseX)
{
    press(w, QPoint(pressX, 10));
    if (releaseX != pressX) {
        dragTo(w, QPoint(releaseX, 10));
    }
    release(w, QPoint(releaseX, 10));
}

} // namespace

class ProgressBarTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useDesignFont(); }

    void pixelMapping_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<float>("proportion");
        // The proportion is (x - 4) / 400, held between 0 and 1: x = 204 gives 0.5, and 0 and 500
        // give the two ends.
        QTest::newRow("left edge") << 0 << 0.f;
        QTest::newRow("start of span") << 4 << 0.f;
        QTest::newRow("middle") << 204 << 0.5f;
        QTest::newRow("end of span") << 404 << 1.f;
        QTest::newRow("beyond") << 500 << 1.f;
    }
    void pixelMapping()
    {
        QFETCH(int, x);
        QFETCH(float, proportion);
        DraggableProgressBar bar;
        bar.resize(408, 24);
        bar.setRange(0, 100);
        QSignalSpy pressed(&bar, &DraggableProgressBar::pressed);
        // Takes up the line the plain bar writes for each press, which would otherwise land in the
        // test output.
        vnatest::StreamCapture err;
        press(&bar, QPoint(x, 10));
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed.at(0).at(0).toFloat(), proportion);
        // The way back gives the nearest point of the span and not always the pressed pixel: 0
        // comes back as 4, and 500 as 404.
        QCOMPARE(bar.xForProportion(proportion), float(qBound(4, x, 404)));
    }

    void plainBarReportsEveryMouseEvent()
    {
        DraggableProgressBar bar;
        bar.resize(408, 24);
        bar.setRange(0, 100);
        QSignalSpy pressed(&bar, &DraggableProgressBar::pressed);
        vnatest::StreamCapture err;
        press(&bar, QPoint(104, 10));
        dragTo(&bar, QPoint(204, 10));
        release(&bar, QPoint(304, 10));
        // Sent as one bare event, so that exactly one line and one signal are expected for it.
        mouse(&bar, QEvent::MouseButtonDblClick, QPoint(404, 10), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(err.text(),
                 std::string("DraggableProgressBar::mousePressEvent at 104\n"
                             "DraggableProgressBar::mouseMoveEvent at 204\n"
                             "DraggableProgressBar::mouseReleaseEvent at 304\n"
                             "DraggableProgressBar::mouseDoubleClickEvent at 404\n"));
        QCOMPARE(pressed.count(), 4);
        // Entry 1 belongs to the move to 204, which shows that moves are reported through
        // pressed() too.
        QCOMPARE(pressed.at(1).at(0).toFloat(), 0.5f);

        // Busy: still written, nothing reported.
        bar.setRange(0, 0);
        err.clear();
        pressed.clear();
        press(&bar, QPoint(204, 10));
        QCOMPARE(err.text(), std::string("DraggableProgressBar::mousePressEvent at 204\n"));
        QCOMPARE(pressed.count(), 0);
    }

    void customText()
    {
        DraggableProgressBar bar;
        bar.setRange(0, 100);
        bar.setValue(50);
        QCOMPARE(bar.text(), QStringLiteral("50%"));
        bar.setText(QStringLiteral("Track"));
        QCOMPARE(bar.text(), QStringLiteral("Track"));
        // A null string brings the percentage back.
        bar.setText(QString());
        QCOMPARE(bar.text(), QStringLiteral("50%"));

        DraggableRangeProgressBar range;
        range.setText(QStringLiteral("Track"));
        // The range bar keeps text() empty even with a name set; its name is laid out by
        // placeText, which textStaysBetweenTheHandles checks.
        QCOMPARE(range.text(), QString());
    }

    void wheelChangesNothing()
    {
        DraggableProgressBar bar;
        bar.setRange(0, 100);
        bar.setValue(50);
        auto range = makeRangeBar();
        range->setValue(500);
        QSignalSpy pressed(&bar, &DraggableProgressBar::pressed);
        SignalLog log(*range);
        // Goes to both bars, in opposite directions, with values in mid-range where a step either
        // way would show.
        controlstest::wheel(&bar, 120);
        controlstest::wheel(range.get(), -120);
        QCOMPARE(bar.value(), 50);
        QCOMPARE(range->value(), 500);
        QCOMPARE(pressed.count(), 0);
        QCOMPARE(log.take(), QStringList());
    }

    void endHandleDragPreviewsThenReports()
    {
        auto bar = makeRangeBar();
        QCOMPARE(bar->getHandleHitRadius(), 6.f);
        SignalLog log(*bar);
        QSignalSpy previews(bar.get(), &DraggableRangeProgressBar::previewRangeEnd);
        vnatest::StreamCapture err;
        // The end handle is at 404, so 402 is inside the hit radius of 6.
        press(bar.get(), QPoint(402, 10));
        QCOMPARE(bar->getDragMode(), DraggableRangeProgressBar::DragRangeEnd);
        // The handle goes to the pointer itself, without keeping the 2 pixels by which the press
        // missed its centre: (304 - 4) / 400 is 0.75.
        dragTo(bar.get(), QPoint(304, 10));
        dragTo(bar.get(), QPoint(204, 10));
        QCOMPARE(previews.count(), 2);
        // The end already follows during the drag, while rangeEndChanged waits for the release.
        QCOMPARE(bar->getRangeEnd(), 0.5f);
        release(bar.get(), QPoint(204, 10));
        QCOMPARE(log.take(),
                 QStringList({"previewRangeEnd 0.75", "previewRangeEnd 0.5", "endPreview",
                              "rangeEndChanged 0.5"}));
        // The range bar writes nothing of its own.
        QCOMPARE(err.text(), std::string());
    }

    void handlesStopAtEachOther()
    {
        auto bar = makeRangeBar();
        bar->setRangeStart(0.25f);
        bar->setRangeEnd(0.5f);
        SignalLog log(*bar);
        // Takes the start handle at 0.25 (x = 104) and pulls it to 0.875, past the end handle. It
        // stops at 0.5, and both the preview and the final signal carry the limited value.
        click(bar.get(), 104, 354);
        QCOMPARE(bar->getRangeStart(), 0.5f);
        QCOMPARE(log.take(),
                 QStringList({"previewRangeStart 0.5", "endPreview", "rangeStartChanged 0.5"}));

        bar->setRangeStart(0.25f);
        bar->setRangeEnd(0.5f);
        // Drops what the two setters logged, since they emit as well.
        log.take();
        click(bar.get(), 204, 4);
        QCOMPARE(bar->getRangeEnd(), 0.25f);
        QCOMPARE(log.take(),
                 QStringList({"previewRangeEnd 0.25", "endPreview", "rangeEndChanged 0.25"}));
    }

    void bodyClickSeeks()
    {
        auto bar = makeRangeBar();
        SignalLog log(*bar);
        click(bar.get(), 104, 104);
        // The mode is still readable after the release; it is not set back to NoDrag.
        QCOMPARE(bar->getDragMode(), DraggableRangeProgressBar::DragSeek);
        // At x = 104 both handles are far off, at 4 and 404, so the press counts as a seek.
        // Without a move there is no preview, yet endPreview still comes first.
        QCOMPARE(log.take(), QStringList({"endPreview", "proportionChanged 0.25"}));

        // A drag in the body previews, and the release seeks to where it ended.
        click(bar.get(), 104, 304);
        QCOMPARE(log.take(),
                 QStringList({"previewProportion 0.75", "endPreview", "proportionChanged 0.75"}));
        QCOMPARE(bar->getRangeStart(), 0.f);
        QCOMPARE(bar->getRangeEnd(), 1.f);
    }

    void handleReleasedInPlaceOnlyEndsThePreview()
    {
        auto bar = makeRangeBar();
        SignalLog log(*bar);
        // The press is 2 pixels beside the handle at 4. Without a move the handle does not jump to
        // the pointer, so there is no new value to report.
        click(bar.get(), 6, 6);
        QCOMPARE(bar->getDragMode(), DraggableRangeProgressBar::DragRangeStart);
        QCOMPARE(log.take(), QStringList({"endPreview"}));
        click(bar.get(), 400, 400);
        QCOMPARE(bar->getDragMode(), DraggableRangeProgressBar::DragRangeEnd);
        QCOMPARE(log.take(), QStringList({"endPreview"}));
    }

    void handleChoiceWhenBothAreNear_data()
    {
        QTest::addColumn<float>("at");
        QTest::addColumn<int>("x");
        // The drag mode travels as an int, because a data column needs a type known to Qt's
        // meta-type system.
        QTest::addColumn<int>("mode");
        // At the right end only the start handle can move inwards, at the left end only the end.
        QTest::newRow("both at 1, right end")
                << 1.f << 400 << int(DraggableRangeProgressBar::DragRangeStart);
        QTest::newRow("both at 1, beyond")
                << 1.f << 406 << int(DraggableRangeProgressBar::DragRangeStart);
        QTest::newRow("both at 0, left end")
                << 0.f << 4 << int(DraggableRangeProgressBar::DragRangeEnd);
        QTest::newRow("both at 0, edge")
                << 0.f << 0 << int(DraggableRangeProgressBar::DragRangeEnd);
        // Both handles are at x = 204 here, and each press is within the hit radius of both. Left
        // of them the start handle is taken; right of them or exactly on them, the end handle.
        QTest::newRow("middle, left of both")
                << 0.5f << 201 << int(DraggableRangeProgressBar::DragRangeStart);
        QTest::newRow("middle, on them")
                << 0.5f << 204 << int(DraggableRangeProgressBar::DragRangeEnd);
        QTest::newRow("middle, right")
                << 0.5f << 207 << int(DraggableRangeProgressBar::DragRangeEnd);
    }
    void handleChoiceWhenBothAreNear()
    {
        QFETCH(float, at);
        QFETCH(int, x);
        QFETCH(int, mode);
        auto bar = makeRangeBar();
        bar->setRangeEnd(at);
        bar->setRangeStart(at);
        press(bar.get(), QPoint(x, 10));
        // Only the press decides the mode, so no move is needed.
        QCOMPARE(int(bar->getDragMode()), mode);
        release(bar.get(), QPoint(x, 10));
    }

    void handleHitRadiusIsStrict()
    {
        auto bar = makeRangeBar();
        bar->setRangeStart(0.5f);
        bar->setRangeEnd(1.f);
        // The start handle is at 204. A press 5 pixels away takes it, and one at exactly the
        // radius of 6 falls through to a seek.
        press(bar.get(), QPoint(199, 10));
        QCOMPARE(bar->getDragMode(), DraggableRangeProgressBar::DragRangeStart);
        release(bar.get(), QPoint(199, 10));
        press(bar.get(), QPoint(198, 10));
        QCOMPARE(bar->getDragMode(), DraggableRangeProgressBar::DragSeek);
        release(bar.get(), QPoint(198, 10));
    }

    void hoveredHandleIsFilled()
    {
        auto bar = makeRangeBar();
        bar->setRangeStart(0.5f);
        bar->setHandleColour(Qt::red);
        auto centre = [&bar] {
            // x = 204 is the centre of the start handle at 0.5, so this pixel tells a filled
            // handle from an unfilled one.
            return bar->grab().toImage().pixelColor(204, bar->height() / 2);
        };
        QCOMPARE(centre(), QColor(Qt::white));
        hoverAt(bar.get(), QPoint(206, 10));
        QCOMPARE(centre(), QColor(Qt::red));
        hoverAt(bar.get(), QPoint(300, 10));
        QCOMPARE(centre(), QColor(Qt::white));
        // Hovers again first, so that the leave event has a filled handle to clear; otherwise the
        // last check would pass without it.
        hoverAt(bar.get(), QPoint(202, 10));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(bar.get(), &leave);
        QCOMPARE(centre(), QColor(Qt::white));
    }

    void settersEmitAtOnce()
    {
        auto bar = makeRangeBar();
        SignalLog log(*bar);
        bar->setRangeStart(0.25f);
        // The setter keeps and reports a value above 1 as given; only the mouse path is held to
        // the span.
        bar->setRangeEnd(1.5f);
        QCOMPARE(log.take(), QStringList({"rangeStartChanged 0.25", "rangeEndChanged 1.5"}));
        QCOMPARE(bar->getRangeEnd(), 1.5f);
    }

    void busyBarIgnoresTheMouse()
    {
        auto bar = makeRangeBar();
        bar->setRange(0, 0);
        SignalLog log(*bar);
        // On a bar that is not busy these would drag the end handle and then seek. Here nothing is
        // logged and no drag mode is entered.
        click(bar.get(), 402, 204);
        click(bar.get(), 104, 104);
        QTest::mouseDClick(bar.get(), Qt::LeftButton, Qt::NoModifier, QPoint(104, 10));
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(bar->getRangeEnd(), 1.f);
        QCOMPARE(bar->getDragMode(), DraggableRangeProgressBar::NoDrag);
    }

    void narrowBarDoesNotDivideByZero()
    {
        DraggableRangeProgressBar bar;
        // 8 pixels less the 4 at each side leave a span of 0, which is the divisor when x is
        // turned into a proportion.
        bar.resize(8, 24);
        bar.setRange(0, 100);
        SignalLog log(bar);
        click(&bar, 4, 4);
        // Only endPreview means that the press took a handle; a seek would also have logged
        // proportionChanged.
        QCOMPARE(log.take(), QStringList({"endPreview"}));
        QVERIFY(!bar.grab().isNull());
    }

    // The track name stays between the handles: whole and centred when it fits, elided in the
    // middle when it does not, also after the handles move in.
    void textStaysBetweenTheHandles()
    {
        auto bar = makeRangeBar();
        bar->setTextVisible(true);
        const QFontMetrics fm(bar->font());
        const float r = bar->getHandleHitRadius();
        // A failing check returns only from this lambda, so the later calls still run.
        auto check = [&](const QString &text, bool whole) {
            bar->setText(text);
            const auto placed = bar->placeText(fm);
            // Half the hit radius is kept free beside each handle. With r = 6 the full range
            // leaves 7 to 401, and the range 0.25 to 0.6 leaves about 107 to 241.
            const float left = bar->getRangeStart() * 400.f + 4.f + r / 2.f;
            const float right = bar->getRangeEnd() * 400.f + 4.f - r / 2.f;
            QVERIFY2(float(placed.x) >= left, qPrintable(placed.text));
            QVERIFY2(float(placed.x + fm.horizontalAdvance(placed.text)) <= right,
                     qPrintable(placed.text));
            if (whole) {
                QCOMPARE(placed.text, text);
                // 204 is the middle only while the handles are placed symmetrically, so pass whole
                // as true only with the range still at 0 to 1.
                QCOMPARE(placed.x, 204 - fm.horizontalAdvance(text) / 2);
            } else {
                // 0x2026 is the ellipsis character that marks a shortened text.
                QVERIFY2(placed.text.contains(QChar(0x2026)), qPrintable(placed.text));
                // Cut in the middle: both ends of the name are still there.
                QCOMPARE(placed.text.left(3), text.left(3));
                QCOMPARE(placed.text.right(3), text.right(3));
            }
        };
        check("Chopin Op. 28", true);
        const QString longName = "Prelude in E minor. Op. 28. No. 4. Largo. Recorded at the "
                                 "Conservatory. Second take. With the window open";
        check(longName, false);
        bar->setRangeStart(0.25f);
        bar->setRangeEnd(0.6f);
        check(longName, false);
        QVERIFY(!bar->grab().isNull());
    }
};

// Returns the result of qExec, which is 0 when no test failed.
int runProgressBarTests(int argc, char **argv)
{
    ProgressBarTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProgressBarTest.moc"
