/*
 * Maps mouse, wheel and setter input to an integer fader position and paints it as bars. Gains
 * pass through the fader law on the way in and out, so getValue() returns the gain of the stored
 * position, which can differ from the gain given to setValue(). Input that moves the position both
 * requests a repaint and emits valueChanged. Live levels go into a field of their own that only
 * the painting reads, so they leave the set value alone.
 */
#include "LevelControl.h"

#include "base/AudioLevel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Halvorn {

// State of the control, with the conversions between gain and position. Stored positions are meant
// to lie in 0 to steps - 1, which positionForGain() caps at the top and clamped() enforces at both
// ends.
class LevelControl::D
{
public:
    D(int type, int n)
        : faderType(type)
        , steps(n)
    { }

    const int faderType;
    const int steps;
    int position = 0;
    int defaultPosition = 0;
    bool dragging = false;
    int dragStartPosition = 0;
    QPoint pressPoint;
    QColor insetColour = QColor("#b0b0b0");
    QColor normalLevelColour = QColor("#109010");
    QColor excessLevelColour = QColor("#901010");
    int livePosition = 0;
    bool liveLevelShown = false;
    bool mouseInside = false;

    // The law is given the number of steps as its top position, although positions stop one
    // short of it.
    int positionForGain(float gain) const
    {
        // With 32 steps, a gain that the law puts at 32 becomes 31, the highest usable position.
        return std::min(steps - 1, gain_to_fader_position(gain, steps, faderType));
    }
    float gainForPosition(int p) const { return fader_position_to_gain(p, steps, faderType); }
    int clamped(int p) const { return std::max(0, std::min(steps - 1, p)); }
};

LevelControl::LevelControl(QWidget *parent, int faderType, int steps)
    : QFrame(parent)
    , d(std::make_unique<D>(faderType, steps))
{
    const int unity = dB_to_fader_position(0.f, steps, faderType);
    d->position = unity;
    d->defaultPosition = unity;
    d->dragStartPosition = unity;
    setObjectName(QStringLiteral("levelControl"));
    setFrameStyle(QFrame::StyledPanel);
}

LevelControl::~LevelControl() = default;

int LevelControl::getPosition() const
{
    return d->position;
}

int LevelControl::getDefaultPosition() const
{
    return d->defaultPosition;
}

float LevelControl::getValue() const
{
    return d->gainForPosition(d->position);
}

void LevelControl::emitValueChanged()
{
    emit valueChanged(d->gainForPosition(d->position));
}

void LevelControl::setValue(float value)
{
    // Compare positions, not gains: a gain that falls on the current position changes nothing and
    // needs no repaint.
    const int position = d->positionForGain(value);
    if (position != d->position) {
        d->position = position;
        update();
    }
}

void LevelControl::setDefaultValue(float defaultValue)
{
    // Only changes where a later reset goes; the current position stays.
    d->defaultPosition = d->positionForGain(defaultValue);
}

void LevelControl::resetToDefault()
{
    if (d->position != d->defaultPosition) {
        d->position = d->defaultPosition;
        emitValueChanged();
        update();
    }
}

void LevelControl::showLiveLevel(float level)
{
    d->livePosition = d->positionForGain(level);
    d->liveLevelShown = true;
    update();
}

void LevelControl::hideLiveLevel()
{
    d->liveLevelShown = false;
    update();
}

void LevelControl::setInsetColour(QColor colour)
{
    d->insetColour = colour;
    update();
}

void LevelControl::setNormalLevelColour(QColor colour)
{
    d->normalLevelColour = colour;
    update();
}

void LevelControl::setExcessLevelColour(QColor colour)
{
    d->excessLevelColour = colour;
    update();
}

void LevelControl::mousePressEvent(QMouseEvent *e)
{
    // Does nothing unless a drag is already running; then a further button press first brings the
    // position up to date, before the drag origin is taken anew.
    mouseMoveEvent(e);
    if (e->button() != Qt::LeftButton) {
        return;
    }
    // A Ctrl-press resets without starting a drag, so moves that follow it do not shift the
    // position.
    if (e->modifiers() & Qt::ControlModifier) {
        resetToDefault();
        return;
    }
    d->dragging = true;
    d->dragStartPosition = d->position;
    d->pressPoint = e->pos();
}

void LevelControl::mouseMoveEvent(QMouseEvent *e)
{
    if (!d->dragging || width() <= 0) {
        return;
    }
    // The whole width spans every position, counted from where the drag began.
    const float moved = float(e->pos().x() - d->pressPoint.x()) * float(d->steps) / float(width());
    // Counting from the drag's origin keeps rounding from adding up over many moves. At width 160
    // with 32 steps, 10 pixels right of a start at 25 is 2 positions, so 27; 40 pixels would give
    // 33, which is clamped to 31.
    const int position = d->clamped(int(moved + float(d->dragStartPosition)));
    if (position != d->position) {
        // Store before emitting, so that a slot reading getPosition() or getValue() sees the new
        // state.
        d->position = position;
        update();
        emitValueChanged();
    }
}

void LevelControl::mouseReleaseEvent(QMouseEvent *e)
{
    if (d->dragging) {
        // Take the final pointer place while dragging is still set; afterwards the move handler
        // would ignore it.
        mouseMoveEvent(e);
        d->dragging = false;
    }
}

void LevelControl::mouseDoubleClickEvent(QMouseEvent *)
{
    resetToDefault();
}

void LevelControl::wheelEvent(QWheelEvent *e)
{
    const QPoint angle = e->angleDelta();
    // The dominant axis, as a legacy single-axis delta would give.
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    // A usual wheel notch of 120 gives one step and 240 gives two. A fine-grained 30 or -30
    // divides to 0 and is raised to one step in its direction, so slow scrolling still moves the
    // fader.
    int n = delta / 100;
    if (n == 0) {
        n = delta > 0 ? 1 : -1;
    }
    const int target = d->clamped(d->position + n);
    if (target == d->position) {
        return;
    }
    d->position = target;
    update();
    emitValueChanged();
}

void LevelControl::enterEvent(QEvent *)
{
    d->mouseInside = true;
}

void LevelControl::leaveEvent(QEvent *)
{
    d->mouseInside = false;
}

void LevelControl::paintEvent(QPaintEvent *e)
{
    QFrame::paintEvent(e);

    const float W = float(width());
    const float H = float(height());
    if (W <= 0.f || H <= 0.f) {
        std::cerr << "WARNING: LevelControl::paintEvent: invalid size " << W << " x " << H
                  << std::endl;
        return;
    }

    QPainter paint(this);
    paint.setRenderHint(QPainter::SmoothPixmapTransform, true);
    paint.setRenderHint(QPainter::Antialiasing, true);

    // With the pointer inside, show the set position, since that is what a drag or the wheel would
    // change.
    const bool live = d->liveLevelShown && !d->mouseInside;
    const float top = float(d->steps - 1);

    const float b = H * 0.6f;
    const float w = live ? b * 0.7f : b * 0.6f;
    const float hw = w / 2.f;
    // The margin leaves room for half a bar at each end; positions 0 to steps - 1 map linearly
    // onto m to r.
    const float m = w * 0.5f + 2.f;
    const float r = W - m;

    const int unity = dB_to_fader_position(0.f, d->steps, d->faderType);
    const float xu = float(unity) / top * (r - m) + m;

    // Bars below 0 dB share the space from the margin to half a bar before the marker.
    const float t = xu - hw - m;
    // Two bars fewer than would fit without gaps, so that space is left to share out. With H 25, W
    // 200, 32 steps and unity at 25, the bars are 9 wide, t is about 146.3 and k is 14.
    const int k = int(std::floor((t - w) / w)) - 1;
    const int c = k < 2 ? 2 : k;
    // The space left over is split between the c - 1 gaps, here 20.3 / 13 or about 1.56, so the
    // last bar ends exactly half a bar before the marker. At least two bars keep the divisor above
    // zero.
    const float g = (t - float(c) * w) / float(c - 1);

    float xe;
    QColor colour;
    if (live) {
        xe = (r - m) * (float(d->livePosition) / top) + m;
        colour = d->normalLevelColour;
    } else {
        xe = float(d->position) / top * (r - m) + m;
        colour = d->insetColour;
    }

    // The loop draws before it tests, so the lowest position, where xe equals m, has to be kept
    // out here.
    if (xe > m) {
        float x = m;
        do {
            // The last bar is narrowed to end at xe, so the row shows positions finer than a whole
            // bar.
            const float bw = x + w > xe ? xe - x : w;
            if (x >= xu) {
                colour = d->excessLevelColour;
            }
            paint.setPen(QPen(colour, bw, Qt::SolidLine, live ? Qt::SquareCap : Qt::RoundCap,
                              Qt::BevelJoin));
            const float bx = x + bw / 2.f;
            paint.drawLine(QPointF(bx, H / 2.f - b / 2.f + bw / 2.f),
                           QPointF(bx, H / 2.f + b / 2.f - bw / 2.f));
            float advance;
            // For the last bar before the marker x + w + hw comes to xu itself; adding the gap
            // keeps rounding from deciding the test.
            if (x < xu && x + w + hw + g > xu) {
                // Step over the marker, leaving one bar's width of space centred on it.
                advance = 2.f * w;
            } else {
                advance = w + g;
            }
            // In a control too narrow for its bars the gap goes negative; always move on.
            x += std::max(advance, 1.f);
        } while (x < xe);
    }

    // Drawn last, so the marker stays visible over the bars, at least one pixel thick.
    paint.setPen(QPen(d->insetColour, std::max(1.f, H / 12.f), Qt::SolidLine, Qt::SquareCap,
                      Qt::BevelJoin));
    paint.drawLine(QPointF(xu, 1.f), QPointF(xu, H - 1.f));
}

} // namespace Halvorn
