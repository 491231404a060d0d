/*
 * Drives AlternativeDial with synthetic mouse, wheel and key events and checks its position, its
 * mapped value and how often valueChanged fires; the speed mapper and the title layout are also
 * tested by direct calls. Events are delivered straight to a dial that is never shown, so a grab()
 * provides the paint where notch hit areas are needed. Tests build their own dials and share just
 * the application font set in initTestCase. runDialTests is the entry point and needs a
 * QApplication to exist already.
 */
#include "ControlsTestSupport.h"

#include "halvorngui/AlternativeDial.h"
#include "halvorngui/DialTitleLayout.h"
#include "halvorngui/RangeMapper.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using Halvorn::AlternativeDial;
using Halvorn::PlaySpeedRangeMapper;
using namespace controlstest;

// Lets the titleSpacing table hold std::vector<int> columns, which QTest stores by meta-type.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Where notch n of a dial sits, a little inside the scale arc: the same geometry the dial
// paints with (face height 1.2 H, scale 4 font lines smaller).
QPoint notchPoint(const AlternativeDial &dial, int n, int border = 3)
{
    const double D = dial.height() * 1.2;
    const double I = D - 4.0 * dial.fontMetrics().height();
    const double cx = dial.width() / 2.0;
    const double cy = border + D / 2.0;
    // The notches spread over 88 degrees, from -44 at the minimum to +44 at the maximum, with 0
    // straight up. Notch 150 of 0..200 lies at 150 * 88 / 200 - 44 = 22 degrees; notch 0 of
    // -12..12 lies at 0.
    const double angle = ((n - dial.minimum()) * 88.0 / (dial.maximum() - dial.minimum()) - 44.0)
            * M_PI / 180.0;
    const double radius = I / 2.0 - 10.0;
    return QPoint(int(std::lround(cx + radius * std::sin(angle))),
                  int(std::lround(cy - radius * std::cos(angle))));
}

// A plain 0..100 dial 200 pixels wide, so that 1.5 widths are 300 pixels for 100 positions.
std::unique_ptr<AlternativeDial> makePlainDial(int value)
{
    // The range is left at the dial's initial 0..100, and with no mapper set the mapped value is
    // the position itself.
    auto dial = std::make_unique<AlternativeDial>();
    dial->resize(200, 100);
    dial->setPageStep(10);
    dial->setValue(value);
    return dial;
}

} // namespace

class DialTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this before the other slots. With this font scalePixels(3) is 3, which is the
    // border notchPoint assumes for the dials made by makeSpeedDial and makePitchDial.
    void initTestCase() { useDesignFont(); }

    void speedMapperTable_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<float>("percent");
        // Position 0 is 100 percent of the half range from the centre: the ratio is 100 * 100 /
        // 2500 + 1 = 5, hence (1 - 5) * 100 = -400. The right end uses 1/5 and gives +400.
        QTest::newRow("left end") << 0 << -400.f;
        QTest::newRow("quarter") << 50 << -100.f;
        QTest::newRow("centre") << 100 << 0.f;
        QTest::newRow("three quarters") << 150 << 100.f;
        QTest::newRow("right end") << 200 << 400.f;
    }
    void speedMapperTable()
    {
        QFETCH(int, position);
        QFETCH(float, percent);
        const PlaySpeedRangeMapper mapper(0, 200);
        // The ratio passes through float on the way, so the results may be off in the last digits;
        // QCOMPARE allows floats a small relative difference.
        QCOMPARE(mapper.getValueForPosition(position), percent);
        QCOMPARE(mapper.getPositionForValue(percent), position);
        QCOMPARE(mapper.getUnit(), QStringLiteral("%"));
    }

    void speedMapperRoundTripAndBeyond()
    {
        const PlaySpeedRangeMapper mapper(0, 200);
        for (int p = 0; p <= 200; ++p) {
            // Rounding to the nearest position has to absorb the float error of both conversions,
            // or a dial would creep when its own value is set again.
            QCOMPARE(mapper.getPositionForValue(mapper.getValueForPosition(p)), p);
        }
        // Outside the range: positions clamp, values do not.
        QCOMPARE(mapper.getValueForPosition(-20), -400.f);
        // +1000 percent is a ratio of 1/11, so s is about 158 and the mapper answers 258. Clamping
        // is left to the dial, as the next step shows.
        QVERIFY(mapper.getPositionForValue(1000.f) > 200);

        auto dial = makeSpeedDial();
        dial->setMappedValue(1000.f);
        QCOMPARE(dial->value(), 200);
    }

    void freshDial()
    {
        AlternativeDial dial;
        QCOMPARE(dial.value(), 0);
        QCOMPARE(dial.minimum(), 0);
        QCOMPARE(dial.maximum(), 100);
        QVERIFY(dial.isAtDefault());
        QCOMPARE(dial.sizeHint(), QSize(100, 100));
        QCOMPARE(dial.objectName(), QStringLiteral("alternativeDial"));
        QCOMPARE(dial.focusPolicy(), Qt::StrongFocus);
    }

    void rangeSettersKeepMinimumBelowMaximum()
    {
        AlternativeDial dial;
        dial.setValue(40);
        // The new minimum lies above the old maximum of 100, so the maximum is pushed to one above
        // it and the value 40 is pulled up into the new range.
        dial.setMinimum(150);
        QCOMPARE(dial.minimum(), 150);
        QCOMPARE(dial.maximum(), 151);
        QCOMPARE(dial.value(), 150);

        AlternativeDial other;
        // The mirror case: the minimum gives way to one below the new maximum, and the value 0 is
        // pulled down to -5.
        other.setMaximum(-5);
        QCOMPARE(other.minimum(), -6);
        QCOMPARE(other.maximum(), -5);
        QCOMPARE(other.value(), -5);
    }

    void setValueIsSilentAndRefreshesMappedValue()
    {
        auto dial = makeSpeedDial();
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        dial->setValue(150);
        QCOMPARE(dial->getMappedValue(), 100.f);
        // Out-of-range positions are clamped to the end, again without a signal. Owners can
        // therefore set a position from their own state without being called back.
        dial->setValue(500);
        QCOMPARE(dial->value(), 200);
        QCOMPARE(changed.count(), 0);
    }

    void setMappedValueKeepsTheOwnersValue()
    {
        auto dial = makeSpeedDial();
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        // The ratio 1.375 gives s of about 30.6, so the dial stands at 131. That position's own
        // value is about 38.4, yet the dial goes on reporting the exact 37.5 it was given.
        dial->setMappedValue(37.5f);
        QCOMPARE(dial->getMappedValue(), 37.5f);
        const int position = dial->value();
        QVERIFY(position > 100 && position < 150);
        QVERIFY(dial->getRangeMapper()->getValueForPosition(position) != 37.5f);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), position);

        // A value that rounds to the same position still reports it.
        dial->setMappedValue(37.6f);
        // 37.6 gives s of about 30.7 and so position 131 again; the signal tells the owner that
        // the mapped value changed although its argument is the same.
        QCOMPARE(dial->value(), position);
        QCOMPARE(dial->getMappedValue(), 37.6f);
        QCOMPARE(changed.count(), 2);

        // The same value again does nothing; setValue brings back the position's own value.
        dial->setMappedValue(37.6f);
        QCOMPARE(changed.count(), 2);
        // The position does not change here, but setValue still replaces the exact 37.6 with the
        // value computed from the position.
        dial->setValue(position);
        QCOMPARE(dial->getMappedValue(), dial->getRangeMapper()->getValueForPosition(position));
        QCOMPARE(changed.count(), 2);

        // Past the end of the range the signal carries the position the dial shows.
        dial->setMappedValue(1000.f);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.at(2).at(0).toInt(), 200);
    }

    void setMappedValueWithoutMapperIsSilent()
    {
        AlternativeDial dial;
        QSignalSpy changed(&dial, &AlternativeDial::valueChanged);
        // Without a mapper the value is truncated, not rounded, to a position: 42.9 becomes 42,
        // and the fraction is not kept. Unlike the mapped case, no signal is sent.
        dial.setMappedValue(42.9f);
        QCOMPARE(dial.value(), 42);
        QCOMPARE(dial.getMappedValue(), 42.f);
        QCOMPARE(changed.count(), 0);
    }

    void defaultSettersEmitOnlyAtTheDefault()
    {
        AlternativeDial dial;
        QSignalSpy changed(&dial, &AlternativeDial::valueChanged);
        // A fresh dial is at its default, so it follows the default to 30 and reports the move.
        // Setting the same default again moves nothing and stays silent.
        dial.setDefaultValue(30);
        QCOMPARE(dial.value(), 30);
        QVERIFY(dial.isAtDefault());
        QCOMPARE(changed.count(), 1);
        dial.setDefaultValue(30);
        QCOMPARE(changed.count(), 1);

        // The mapped default emits even when the position stays.
        dial.setDefaultMappedValue(30.f);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(dial.value(), 30);

        // The qualification is needed because the test slot named wheel hides the helper inside
        // this class. The step takes the dial from 30 to 31, off its default.
        controlstest::wheel(&dial, 120);
        QCOMPARE(changed.count(), 3);
        QVERIFY(!dial.isAtDefault());
        // Away from its default the dial keeps the user's 31; just the target of a later reset
        // changes.
        dial.setDefaultValue(40);
        dial.setDefaultMappedValue(40.f);
        QCOMPARE(dial.value(), 31);
        QCOMPARE(changed.count(), 3);

        // The reset jumps to the default stored above and signals once; a second reset finds the
        // dial already there and sends nothing.
        dial.resetToDefault();
        QCOMPARE(dial.value(), 40);
        QVERIFY(dial.isAtDefault());
        QCOMPARE(changed.count(), 4);
        dial.resetToDefault();
        QCOMPARE(changed.count(), 4);
    }

    void speedDialDefaultsThroughTheMapper()
    {
        auto dial = makeSpeedDial();
        // Set up as the window does, the dial starts away from its default (its value was set
        // before the default); a reset brings it there.
        QVERIFY(!dial->isAtDefault());
        // The step moves the dial to 101, so that the reset has a real distance to cover. From
        // then on the dial follows changes of its default.
        controlstest::wheel(dial.get(), 120);
        dial->resetToDefault();
        QVERIFY(dial->isAtDefault());
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        // The mapped default is turned into a position by the mapper: +100 percent is 150. Setting
        // a default position works the other way, so 50 yields a mapped default of -100.
        dial->setDefaultMappedValue(100.f);
        QCOMPARE(dial->getDefaultValue(), 150);
        QCOMPARE(dial->value(), 150);
        QCOMPARE(changed.count(), 1);
        dial->setDefaultValue(50);
        QCOMPARE(dial->getDefaultMappedValue(), -100.f);
        QCOMPARE(dial->getMappedValue(), -100.f);
    }

    void wheel_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("moved");
        // 120 is Qt's angle delta for one notch of an ordinary wheel. Smaller deltas, as
        // fine-grained devices send, still move one whole position in the direction of their sign.
        QTest::newRow("one notch") << 120 << 1;
        QTest::newRow("two notches") << 240 << 2;
        QTest::newRow("fine up") << 50 << 1;
        QTest::newRow("fine down") << -50 << -1;
        QTest::newRow("zero counts down") << 0 << -1;
    }
    void wheel()
    {
        QFETCH(int, delta);
        QFETCH(int, moved);
        AlternativeDial dial;
        dial.setValue(50);
        QSignalSpy changed(&dial, &AlternativeDial::valueChanged);
        controlstest::wheel(&dial, delta);
        QCOMPARE(dial.value(), 50 + moved);
        // A turn of two notches is one event and gives one signal carrying the final position, not
        // one signal for each step.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 50 + moved);
    }

    void wheelAtTheEndStillEmits()
    {
        AlternativeDial dial;
        dial.setValue(100);
        QSignalSpy changed(&dial, &AlternativeDial::valueChanged);
        // The position is clamped at 100, yet the signal is sent, so a receiver must not take
        // valueChanged as proof that the position differs from before.
        controlstest::wheel(&dial, 120);
        QCOMPARE(dial.value(), 100);
        QCOMPARE(changed.count(), 1);
    }

    void dragStartsAfterTheDelayOrAtOnceToTheRight()
    {
        auto dial = makePlainDial(50);
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        // The moves up to the first value change must follow the press quickly: they rely on the
        // start delay not having run out, so a wait added here would make the leftward move count.
        press(dial.get(), QPoint(100, 50));
        dragTo(dial.get(), QPoint(70, 50));
        QCOMPARE(dial->value(), 50);
        dragTo(dial.get(), QPoint(106, 50));
        QCOMPARE(dial->value(), 50);
        QCOMPARE(changed.count(), 0);

        // 7 pixels to the right act at once; 3 pixels make one position.
        dragTo(dial.get(), QPoint(107, 50));
        // At 3 pixels a position, 7 pixels are 2.33 positions, cut to 2.
        QCOMPARE(dial->value(), 52);
        QCOMPARE(changed.count(), 1);
        // Once under way, leftward movement counts too.
        dragTo(dial.get(), QPoint(70, 50));
        // Movement is measured from the press point, not from the last event: 70 is 30 pixels left
        // of 100, so the result is 50 - 10 = 40.
        QCOMPARE(dial->value(), 40);
        release(dial.get(), QPoint(70, 50));
        QCOMPARE(changed.count(), 2);
    }

    void leftwardDragActsAfterTheDelay()
    {
        auto dial = makePlainDial(50);
        press(dial.get(), QPoint(100, 50));
        // Waits two thirds of the double-click interval plus 50 ms of slack; with an interval of
        // 400 ms that is 266 + 50 = 316 ms. Without the wait the leftward move would be ignored,
        // as in the test before.
        QTest::qWait((2 * QApplication::doubleClickInterval()) / 3 + 50);
        dragTo(dial.get(), QPoint(70, 50));
        QCOMPARE(dial->value(), 40);
        // Vertical movement alone changes nothing.
        dragTo(dial.get(), QPoint(100, 10));
        // The pointer is back at the x of the press, so the dial returns to the 50 it had then,
        // however far up the pointer went.
        QCOMPARE(dial->value(), 50);
        release(dial.get(), QPoint(100, 10));
    }

    void oneAndAHalfWidthsCoverTheRange()
    {
        auto dial = makePlainDial(0);
        press(dial.get(), QPoint(10, 50));
        dragTo(dial.get(), QPoint(310, 50));
        QCOMPARE(dial->value(), 100);
        // Travel past the end is not stored up. The value stays at 100 and falls back to 0 once
        // the pointer is at the press point again. The moves may leave the 200-pixel widget
        // because they are sent to it directly.
        dragTo(dial.get(), QPoint(900, 50));
        QCOMPARE(dial->value(), 100);
        dragTo(dial.get(), QPoint(10, 50));
        QCOMPARE(dial->value(), 0);
        release(dial.get(), QPoint(10, 50));
    }

    void movementBelowThePressCountsMore()
    {
        auto dial = makePlainDial(50);
        press(dial.get(), QPoint(100, 50));
        dragTo(dial.get(), QPoint(130, 50));
        // 30 pixels at 3 pixels a position are 10 positions.
        QCOMPARE(dial->value(), 60);
        // One fifth of the height below the press point doubles the effect.
        dragTo(dial.get(), QPoint(130, 70));
        // The point 20 pixels lower in a dial 100 high doubles the same 30 pixels to 20 positions,
        // counted from the 50 at the press.
        QCOMPARE(dial->value(), 70);
        // Above the press point it counts as level.
        dragTo(dial.get(), QPoint(130, 10));
        QCOMPARE(dial->value(), 60);
        release(dial.get(), QPoint(130, 10));
    }

    void ctrlPressResetsToTheDefault()
    {
        AlternativeDial dial;
        dial.resize(200, 100);
        // Moves the fresh dial to 20 along with its default. The spy is created afterwards, so
        // that signal is not counted, and the first Ctrl-press finds nothing to reset.
        dial.setDefaultValue(20);
        QSignalSpy changed(&dial, &AlternativeDial::valueChanged);
        press(&dial, QPoint(100, 50), Qt::ControlModifier);
        release(&dial, QPoint(100, 50));
        QCOMPARE(changed.count(), 0);

        controlstest::wheel(&dial, 120);
        press(&dial, QPoint(100, 50), Qt::ControlModifier);
        // No drag follows a Ctrl-press.
        dragTo(&dial, QPoint(180, 50));
        release(&dial, QPoint(180, 50));
        QCOMPARE(dial.value(), 20);
        QVERIFY(dial.isAtDefault());
        // One signal comes from the wheel step to 21 and one from the reset to 20.
        QCOMPARE(changed.count(), 2);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        // The arrow keys move by the initial single step of 1, the page keys by the page step of
        // 10 set in makePlainDial. Up and right increase, down and left decrease.
        QTest::newRow("up") << int(Qt::Key_Up) << 51;
        QTest::newRow("right") << int(Qt::Key_Right) << 51;
        QTest::newRow("left") << int(Qt::Key_Left) << 49;
        QTest::newRow("down") << int(Qt::Key_Down) << 49;
        QTest::newRow("page up") << int(Qt::Key_PageUp) << 60;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 40;
        QTest::newRow("other") << int(Qt::Key_A) << 50;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, expected);
        auto dial = makePlainDial(50);
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        QTest::keyClick(dial.get(), Qt::Key(key));
        QCOMPARE(dial->value(), expected);
        // An expected 50 marks the key the dial does not handle; that one must not signal either.
        QCOMPARE(changed.count(), expected == 50 ? 0 : 1);
    }

    void pageKeysStopAtTheEnd()
    {
        auto dial = makePlainDial(95);
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        QTest::keyClick(dial.get(), Qt::Key_PageUp);
        QCOMPARE(dial->value(), 100);
        QTest::keyClick(dial.get(), Qt::Key_PageUp);
        QCOMPARE(dial->value(), 100);
        // The second key press is clamped to the same 100 but is reported like the first, as with
        // the wheel at the end.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).toInt(), 100);
    }

    void returnAndDoubleClickAskForAnEntry()
    {
        auto dial = makeSpeedDial();
        // doubleClicked stands for a request to enter a value, and the Return key raises it too.
        // The spy is connected before the answering slot.
        QSignalSpy asked(dial.get(), &AlternativeDial::doubleClicked);
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        // The owner answers with an exact value, as the window does after its entry dialog.
        connect(dial.get(), &AlternativeDial::doubleClicked, dial.get(),
                [&dial] { dial->setMappedValue(100.f); });
        QTest::keyClick(dial.get(), Qt::Key_Return);
        QCOMPARE(asked.count(), 1);
        // The answer of +100 percent arrives during the key event; the mapper puts it at position
        // 150 and the dial signals that change once.
        QCOMPARE(dial->value(), 150);
        QCOMPARE(dial->getMappedValue(), 100.f);
        QCOMPARE(changed.count(), 1);

        QTest::mouseDClick(dial.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QCOMPARE(asked.count(), 2);
    }

    void notchPressJumpsAfterTheFirstPaint()
    {
        auto dial = makePitchDial();
        dial->setValue(5);
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        // No hit areas before a paint: a press there is only the start of a drag.
        press(dial.get(), notchPoint(*dial, 0));
        release(dial.get(), notchPoint(*dial, 0));
        QCOMPARE(dial->value(), 5);

        // Rendering into a pixmap runs the paint code, which records where the notches can be hit.
        // The same press that did nothing before now jumps to 0.
        dial->grab();
        press(dial.get(), notchPoint(*dial, 0));
        release(dial.get(), notchPoint(*dial, 0));
        QCOMPARE(dial->value(), 0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 0);

        // No new grab is needed after the jump: the hit areas depend on the layout, not on the
        // value.
        press(dial.get(), notchPoint(*dial, -8));
        release(dial.get(), notchPoint(*dial, -8));
        QCOMPARE(dial->value(), -8);
    }

    void speedNotchPressSetsItsRatio()
    {
        auto dial = makeSpeedDial();
        dial->grab();
        QSignalSpy changed(dial.get(), &AlternativeDial::valueChanged);
        press(dial.get(), notchPoint(*dial, 150));
        release(dial.get(), notchPoint(*dial, 150));
        QCOMPARE(dial->value(), 150);
        // Notch 150 carries the label for double speed, and the mapped value after the press is
        // the +100 percent that the mapper gives for it.
        QCOMPARE(dial->getMappedValue(), 100.f);
        QCOMPARE(changed.count(), 1);
    }

    void notchHitAreasFollowAResize()
    {
        auto dial = makePitchDial();
        dial->grab();
        dial->setFixedSize(2 * dial->width(), 2 * dial->height());
        // Paints again at twice the size. notchPoint works from the current height, so these
        // presses land on the notches just if the hit areas were laid out anew.
        dial->grab();
        press(dial.get(), notchPoint(*dial, -12));
        release(dial.get(), notchPoint(*dial, -12));
        QCOMPARE(dial->value(), -12);
        press(dial.get(), notchPoint(*dial, 12));
        release(dial.get(), notchPoint(*dial, 12));
        QCOMPARE(dial->value(), 12);
    }

    void titleSpacing_data()
    {
        QTest::addColumn<std::vector<int>>("advances");
        QTest::addColumn<std::vector<int>>("extraGaps");
        // Left half 10 pixels, right half 18: a third of the difference after each of the
        // first two characters.
        QTest::newRow("narrow left")
                << std::vector<int>{5, 5, 8, 9, 9} << std::vector<int>{2, 2, 0, 0, 0};
        // Left half 18, right half 9: a third of the difference is 3, placed after the middle
        // character and those right of it.
        QTest::newRow("narrow right")
                << std::vector<int>{9, 9, 8, 5, 4} << std::vector<int>{0, 0, 3, 3, 3};
        QTest::newRow("even halves")
                << std::vector<int>{7, 3, 8, 5, 5} << std::vector<int>{0, 0, 0, 0, 0};
        // With one character on each side the halves are 4 and 9, and the difference of 5 is
        // shared by two: 2 after the first character, the fraction dropped.
        QTest::newRow("three") << std::vector<int>{4, 6, 9} << std::vector<int>{2, 0, 0};
        // Four and nine characters get no extra gaps although their halves differ widely, 8
        // against 18 and 16 against 36.
        QTest::newRow("four") << std::vector<int>{4, 4, 9, 9} << std::vector<int>{0, 0, 0, 0};
        QTest::newRow("nine") << std::vector<int>{4, 4, 4, 4, 8, 9, 9, 9, 9}
                              << std::vector<int>(9, 0);
    }
    void titleSpacing()
    {
        QFETCH(std::vector<int>, advances);
        QFETCH(std::vector<int>, extraGaps);
        const float diameter = 150.f;
        const Halvorn::DialTitleLayout layout = Halvorn::layoutDialTitle(advances, diameter, 12);
        QCOMPARE(layout.extraGaps, extraGaps);

        // Pixels along the circle for one degree, the circumference divided by 360: about 1.31 for
        // a diameter of 150.
        const float ppd = diameter * float(M_PI) / 360.f;
        float sum = 0.f;
        for (int advance : advances) {
            sum += float(advance);
        }
        QVERIFY(layout.gap > 0.f && layout.gap <= 0.6f * 12.f);
        float extra = 0.f;
        // The last entry is left out because no character follows it. For "narrow right" this
        // counts 6 of the 9 extra pixels.
        for (size_t i = 0; i + 1 < extraGaps.size(); ++i) {
            extra += float(extraGaps[i]);
        }
        QCOMPARE(layout.textLength, float(advances.size() - 1) * layout.gap + sum + extra);
        // The text is centred: its ends lie equally far either side of the bottom.
        const float first = layout.angles.front() - float(advances.front()) * 0.5f / ppd;
        const float last = layout.angles.back() + float(advances.back()) * 0.5f / ppd;
        QVERIFY(std::fabs(first + last) < 1e-3f);
        // The title may take up no more than the 88 degrees the scale spans; the small allowance
        // is for float rounding.
        QVERIFY(last - first <= 88.f + 1e-3f);
    }

    void pageStepBelowOneActsAsOne()
    {
        auto dial = makePitchDial();
        dial->setPageStep(0);
        // Painting has to cope with a page step of 0, and this grab also records the hit areas the
        // press below needs.
        QVERIFY(!dial->grab().isNull());
        // Notch 3 is neither labelled nor prominent, so it can be hit because a page step of 0
        // still places a notch at each position.
        press(dial.get(), notchPoint(*dial, 3));
        release(dial.get(), notchPoint(*dial, 3));
        QCOMPARE(dial->value(), 3);
        QTest::keyClick(dial.get(), Qt::Key_PageUp);
        QCOMPARE(dial->value(), 4);
        // A negative step does not reverse the keys: page down goes from 4 to 3.
        dial->setPageStep(-5);
        QTest::keyClick(dial.get(), Qt::Key_PageDown);
        QCOMPARE(dial->value(), 3);
    }
};

int runDialTests(int argc, char **argv)
{
    DialTest test;
    // qExec returns the number of failed tests. A plain function takes the place of QTEST_MAIN
    // because several test classes share one program and one QApplication.
    return QTest::qExec(&test, argc, argv);
}

#include "DialTest.moc"
