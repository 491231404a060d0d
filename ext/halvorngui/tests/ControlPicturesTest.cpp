// Writes pictures of the dials, the level control and the bars as the main window sets them
// up, at the application's default font, for a person to look at. They go to the folder given
// at build time (in the build tree).
#include "ControlsTestSupport.h"
#include "QtLeakSuppressions.h"

#include "halvorngui/DraggableProgressBar.h"
#include "halvorngui/DraggableRangeProgressBar.h"
#include "halvorngui/LevelControl.h"

#include <QDir>
#include <QTest>

#include <cmath>

using namespace controlstest;

namespace {

QString picturePath(const char *name)
{
    return QDir(QStringLiteral(VNA_PICTURE_DIR)).filePath(QString::fromLatin1(name));
}

void save(QWidget &widget, const char *name)
{
    QVERIFY2(widget.grab().save(picturePath(name)), name);
}

// A point a little inside the scale arc at notch n, as the dial lays its notches out.
QPoint notchPoint(const Halvorn::AlternativeDial &dial, int n)
{
    const Halvorn::ScaledSize size;
    const double D = dial.height() * 1.2;
    const double I = D - 4.0 * dial.fontMetrics().height();
    const double angle = ((n - dial.minimum()) * 88.0 / (dial.maximum() - dial.minimum()) - 44.0)
            * M_PI / 180.0;
    const double radius = I / 2.0 - 10.0;
    return QPoint(int(std::lround(dial.width() / 2.0 + radius * std::sin(angle))),
                  int(std::lround(size.scalePixels(3) + D / 2.0 - radius * std::cos(angle))));
}

void saveDial(Halvorn::AlternativeDial &dial, const char *stem, int endValue, int hoverNotch)
{
    const QByteArray base(stem);
    save(dial, (base + "-default.png").constData());

    const int value = dial.value();
    dial.setValue(endValue);
    save(dial, (base + "-end.png").constData());
    dial.setValue(value);

    hoverAt(&dial, notchPoint(dial, hoverNotch));
    save(dial, (base + "-hovered.png").constData());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&dial, &leave);

    QWidget window;
    dial.setParent(&window);
    window.resize(dial.size());
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    dial.setFocus();
    QTRY_VERIFY(dial.hasFocus());
    save(dial, (base + "-focused.png").constData());
    dial.setParent(nullptr);
}

} // namespace

class ControlPicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(VNA_PICTURE_DIR))); }

    void speedDial()
    {
        auto dial = makeSpeedDial();
        saveDial(*dial, "speed-dial", 0, 150);
    }

    void pitchDial()
    {
        auto dial = makePitchDial();
        saveDial(*dial, "pitch-dial", 12, -5);
        // The octave marks the window writes beside a pitch beyond the dial's range.
        dial->setValue(7);
        dial->setNoteLeft(QStringLiteral("8vb"));
        dial->setNoteRight(QStringLiteral("15ma"));
        save(*dial, "pitch-dial-notes.png");
    }

    void levelControl()
    {
        const Halvorn::ScaledSize size;
        Halvorn::LevelControl control;
        control.setToolTip(QStringLiteral("Playback level"));
        control.resize(size.scalePixels(130), int(0.9 * size.scalePixels(21)));
        save(control, "level-set.png");
        control.showLiveLevel(0.35f);
        save(control, "level-live-below-unity.png");
        control.showLiveLevel(1.9f);
        save(control, "level-live-above-unity.png");
    }

    void bars()
    {
        const Halvorn::ScaledSize size;
        Halvorn::DraggableProgressBar plain;
        plain.resize(size.scalePixels(290), size.scalePixels(22));
        plain.setRange(0, 100);
        plain.setValue(40);
        plain.setText(QStringLiteral("Reading file..."));
        save(plain, "progress-bar.png");

        Halvorn::DraggableRangeProgressBar range;
        range.resize(size.scalePixels(290), size.scalePixels(22));
        range.setRange(0, 1000);
        range.setValue(450);
        range.setRangeStart(0.25f);
        range.setRangeEnd(0.7f);
        range.setHandleColour(QColor("#21add6"));
        range.setText(QStringLiteral("Track title"));
        save(range, "range-bar.png");

        // Hovering over the start handle, which lies in the part already played.
        hoverAt(&range, QPoint(int(range.xForProportion(0.25f)), range.height() / 2));
        save(range, "range-bar-hovered.png");
    }
};

QTEST_MAIN(ControlPicturesTest)
#include "ControlPicturesTest.moc"
