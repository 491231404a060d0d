/*
 * Draws and runs a dial whose pointer sweeps 88 degrees over a lens-shaped face. The state is an
 * integer position plus a mapped float, which comes from the range mapper when there is one.
 * Mouse, wheel and key handlers change the position and then emit valueChanged, whose first
 * receiver is the dial's own updateMappedValue(). Painting also produces the hit areas that mouse
 * movement tests for hovered notches, so setters that alter the scale clear them and the next
 * paint rebuilds them.
 */
#include "AlternativeDial.h"

#include "halvorngui/DialTitleLayout.h"
#include "halvorngui/NaiveSvgPainter.h"
#include "halvorngui/RangeMapper.h"
#include "halvorngui/ScaledSize.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// The face texture lives in this library's own resources; a static library's resources have to
// be registered by hand, once.
static void registerDialResources()
{
    // The static initialiser runs on the first call only. The function stands outside the
    // namespace because Q_INIT_RESOURCE has to be used at global scope.
    static const bool registered = [] {
        Q_INIT_RESOURCE(halvorngui);
        return true;
    }();
    (void)registered;
}

namespace Halvorn {

namespace {

// The built-in pointer: a slim needle with a round hub and a hole through the hub. Its axis runs
// near x = 24 of the view box; the tip is at (24.1, 7.5) and the hub reaches y = 98.8, past the
// view box, which painting does not clip.
const QRectF pointerPathRect(1, 1, 24, 90);
const char *const pointerPath
        = "m  24.1,7.5  l  3.1,65.967  c  6.426,1.333  10.803,7.311  10.133,13.84  "
          "-0.67,6.529  -6.17,11.493  -12.733,11.493  -6.563,0  -12.063,-4.964  -12.733,-11.493  "
          "-0.67,-6.529  3.707,-12.507  10.133,-13.84  z  "
          "m  5.1,78.5  c  0,2.541  -2.059,4.6  -4.6,4.6  -2.541,0  -4.6,-2.059  -4.6,-4.6  "
          "0,-2.541  2.059,-4.6  4.6,-4.6  2.541,0  4.6,2.059  4.6,4.6  z";

// The colour is fixed in the path element, so a new colour means a new painter.
std::unique_ptr<NaiveSvgPainter> makePointer(const QColor &fill)
{
    QList<SvgPathElement> elements;
    elements << SvgPathElement(QString::fromLatin1(pointerPath), fill, Qt::transparent, 1.0f);
    return std::make_unique<NaiveSvgPainter>(elements, pointerPathRect);
}

// Pixels per design pixel: the application font's height against the font the sizes were
// drawn for.
float designScale()
{
    const ScaledSize sizes;
    return sizes.getMeasuredHeight() / sizes.getReferenceHeight();
}

} // namespace

// State of the dial. The setters keep maximum above minimum, and painting and dragging rely on
// that when they divide by the span.
class AlternativeDial::D
{
public:
    int minimum = 0;
    int maximum = 100;
    int defaultPosition = 0;
    int value = 0;
    int pageStep = 1;
    int singleStep = 1;
    bool notchesVisible = false;
    bool notchesActive = false;
    // The default is held both as a position and as a mapped value. setDefaultMappedValue() keeps
    // the exact float it was given, which may lie between two positions.
    float defaultMappedValue = 0.f;
    float mappedValue = 0.f;
    std::set<int> prominentNotches;
    std::map<int, QString> labelledNotches;
    // Widget-coordinate polygons round each notch, in notch order; empty until a paint that
    // shows notches builds them.
    std::vector<std::pair<QPolygonF, int>> hitAreas;
    QString title;
    QString noteLeft;
    QString noteRight;
    // True only while setMappedValue() runs. It stops setValue() and updateMappedValue() from
    // replacing the exact value with that of the rounded position.
    bool mappedUpdateSuppressed = false;
    // Tells whether the dial follows its default: while this is true, a new default also moves the
    // value. setValue() clears it on a change, so code that moves to the default sets it again
    // afterwards.
    bool atDefault = true;
    bool dragging = false;
    int dragStartValue = 0;
    // Meaningful only while hoveringNotch is true.
    int hoveredNotch = 0;
    bool hoveringNotch = false;
    QPoint pressPoint;
    QElapsedTimer dragTimer;
    // False from the press until the hesitation in mouseMoveEvent() is over; until then movement
    // leaves the value alone.
    bool dragUnderWay = false;
    std::unique_ptr<NaiveSvgPainter> pointer = makePointer(Qt::black);
    QImage background;
    QColor borderColour = QColor("#b0b0b0");
    int borderThickness = 3;
    std::unique_ptr<RangeMapper> mapper;

    // Notch drawing steps by this amount, so a page step of 0 or less must not reach its loop,
    // which would then never end.
    int stepOrOne(int step) const { return std::max(1, step); }
    float mappedFor(int position) const
    {
        return mapper ? mapper->getValueForPosition(position) : float(position);
    }
};

AlternativeDial::AlternativeDial(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<D>())
{
    // Has to come before the image is loaded, since the path below is looked up in the registered
    // resources.
    registerDialResources();
    d->background = QImage(QStringLiteral(":dial-bg.png"));
    setObjectName(QStringLiteral("alternativeDial"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt calls slots in the order they were connected. Connecting here, before an owner can, means
    // that an owner's slot already finds the new getMappedValue().
    connect(this, &AlternativeDial::valueChanged, this, &AlternativeDial::updateMappedValue);
}

AlternativeDial::~AlternativeDial() = default;

int AlternativeDial::value() const
{
    return d->value;
}

float AlternativeDial::getMappedValue() const
{
    return d->mappedValue;
}

int AlternativeDial::minimum() const
{
    return d->minimum;
}

int AlternativeDial::maximum() const
{
    return d->maximum;
}

int AlternativeDial::pageStep() const
{
    return d->pageStep;
}

int AlternativeDial::singleStep() const
{
    return d->singleStep;
}

int AlternativeDial::getDefaultValue() const
{
    return d->defaultPosition;
}

float AlternativeDial::getDefaultMappedValue() const
{
    return d->defaultMappedValue;
}

bool AlternativeDial::isAtDefault() const
{
    return d->atDefault;
}

const RangeMapper *AlternativeDial::getRangeMapper() const
{
    return d->mapper.get();
}

QSize AlternativeDial::sizeHint() const
{
    return QSize(100, 100);
}

void AlternativeDial::setNoteLeft(QString note)
{
    d->noteLeft = std::move(note);
    update();
}

void AlternativeDial::setNoteRight(QString note)
{
    d->noteRight = std::move(note);
    update();
}

void AlternativeDial::setDisplayTitle(QString title)
{
    d->title = std::move(title);
    update();
}

void AlternativeDial::setProminentNotches(std::set<int> positions)
{
    d->prominentNotches = std::move(positions);
}

// Only the keys are used; the texts are dropped. Labels are set through setLabelledNotches().
void AlternativeDial::setProminentNotches(std::map<int, QString> notches)
{
    d->prominentNotches.clear();
    for (const auto &notch : notches) {
        d->prominentNotches.insert(notch.first);
    }
    update();
}

void AlternativeDial::setLabelledNotches(std::map<int, QString> labels)
{
    d->labelledNotches = std::move(labels);
    update();
}

// Builds the label texts from the mapper as it is now and passes them to the map overload. They
// are not rebuilt when the mapper or the default changes later, so set those first. Only the
// default position shows the unit: if it maps to 440 with unit Hz, its label is "440Hz", while the
// others are bare numbers.
void AlternativeDial::setLabelledNotches(std::set<int> positions)
{
    std::map<int, QString> labels;
    for (int position : positions) {
        if (d->mapper) {
            const double mapped = d->mapper->getValueForPosition(position);
            if (position == d->defaultPosition) {
                labels[position]
                        = QStringLiteral("%1%2").arg(mapped, 0, 'g', -1).arg(d->mapper->getUnit());
            } else {
                labels[position] = QStringLiteral("%1").arg(mapped, 0, 'g', -1);
            }
        } else {
            labels[position] = QStringLiteral("%1").arg(position);
        }
    }
    setLabelledNotches(std::move(labels));
}

// Takes ownership of mapper and destroys the previous one. The position stays and its mapped value
// is worked out afresh.
void AlternativeDial::setRangeMapper(RangeMapper *mapper)
{
    // Resetting the owning pointer to the object it already holds would delete that object and
    // leave the pointer dangling.
    if (mapper == d->mapper.get()) {
        return;
    }
    d->mapper.reset(mapper);
    if (!d->mappedUpdateSuppressed) {
        d->mappedValue = d->mappedFor(d->value);
    }
}

// Empties the hit areas, which makes the next paint with visible notches build them again. Until
// then no notch can be hovered.
void AlternativeDial::clearActive()
{
    d->hitAreas.clear();
}

void AlternativeDial::setMinimum(int min)
{
    if (min == d->minimum) {
        return;
    }
    d->minimum = min;
    // Pushes the other end along to keep the span at 1 or more: with a range of 0 to 100, a
    // minimum of 100 gives a maximum of 101. The value is clamped only after both ends are
    // settled.
    if (min >= d->maximum) {
        d->maximum = min + 1;
    }
    d->value = std::max(d->minimum, std::min(d->maximum, d->value));
    clearActive();
    update();
}

void AlternativeDial::setMaximum(int max)
{
    if (max == d->maximum) {
        return;
    }
    d->maximum = max;
    if (max <= d->minimum) {
        d->minimum = max - 1;
    }
    d->value = std::max(d->minimum, std::min(d->maximum, d->value));
    clearActive();
    update();
}

void AlternativeDial::setDefaultValue(int deft)
{
    if (deft == d->defaultPosition) {
        return;
    }
    d->defaultPosition = deft;
    if (d->mapper) {
        d->defaultMappedValue = d->mapper->getValueForPosition(deft);
    }
    // setValue() clears the flag when the position changes, so it is raised again before the
    // signal and receivers see isAtDefault() as true.
    if (d->atDefault) {
        setValue(d->defaultPosition);
        d->atDefault = true;
        emit valueChanged(d->value);
    }
}

// Clamps and stores a position and refreshes the mapped value. It emits nothing; callers that want
// valueChanged emit it themselves afterwards.
void AlternativeDial::setValue(int value)
{
    if (value != d->value) {
        d->atDefault = false;
        d->value = std::max(d->minimum, std::min(d->maximum, value));
    }
    if (!d->mappedUpdateSuppressed) {
        d->mappedValue = d->mappedFor(d->value);
    }
    // A hidden widget is painted when it is next shown, so no update is requested for it.
    if (isVisible()) {
        update();
    }
}

void AlternativeDial::setPageStep(int step)
{
    d->pageStep = step;
    clearActive();
}

void AlternativeDial::setSingleStep(int step)
{
    d->singleStep = step;
    clearActive();
}

void AlternativeDial::setNotchesVisible(bool visible)
{
    d->notchesVisible = visible;
    clearActive();
    update();
}

void AlternativeDial::setNotchesActive(bool active)
{
    d->notchesActive = active;
    // Without tracking, Qt sends move events only while a button is down, and hovering would go
    // unnoticed.
    setMouseTracking(active);
    update();
}

void AlternativeDial::setDefaultMappedValue(float mappedValue)
{
    d->defaultMappedValue = mappedValue;
    if (d->mapper) {
        d->defaultPosition = d->mapper->getPositionForValue(mappedValue);
    }
    if (d->atDefault) {
        setValue(d->defaultPosition);
        d->atDefault = true;
        emit valueChanged(d->value);
    }
}

// Moves the dial to the position nearest to a mapped value as the mapper sees it, while
// getMappedValue() goes on returning the value given. Without a mapper the float is truncated to a
// position, so 2.7 becomes 2.
void AlternativeDial::setMappedValue(float mappedValue)
{
    if (mappedValue == d->mappedValue) {
        return;
    }
    if (!d->mapper) {
        setValue(int(mappedValue));
        return;
    }
    // The owner's exact value is kept as the mapped value, not the value of the rounded
    // position, so the suppression covers both setValue and the signal's own connection.
    const int position = d->mapper->getPositionForValue(mappedValue);
    d->mappedValue = mappedValue;
    d->mappedUpdateSuppressed = true;
    if (position != d->value) {
        setValue(position);
    }
    // The position the dial holds: a value beyond the mapper's range is shown at the end.
    emit valueChanged(d->value);
    // Lifted only after the emit, because the dial's own slot runs during it and would otherwise
    // overwrite the exact value.
    d->mappedUpdateSuppressed = false;
}

void AlternativeDial::resetToDefault()
{
    if (d->value == d->defaultPosition) {
        return;
    }
    setValue(d->defaultPosition);
    d->atDefault = true;
    updateMappedValue(d->value);
    emit valueChanged(d->value);
}

void AlternativeDial::setPointerColour(QColor colour)
{
    d->pointer = makePointer(colour);
    update();
}

void AlternativeDial::setBorderColour(QColor colour)
{
    d->borderColour = colour;
    update();
}

void AlternativeDial::setBorderThickness(int thickness)
{
    d->borderThickness = thickness;
    // The face and the notches move with the border.
    clearActive();
    update();
}

void AlternativeDial::setBackground(QImage image)
{
    d->background = std::move(image);
    update();
}

// The argument is ignored; the stored position is what counts.
void AlternativeDial::updateMappedValue(int)
{
    if (!d->mappedUpdateSuppressed) {
        d->mappedValue = d->mappedFor(d->value);
    }
}

void AlternativeDial::mousePressEvent(QMouseEvent *e)
{
    // Refreshes the hover state for the exact press position, which the notch test below relies
    // on.
    mouseMoveEvent(e);
    if (e->button() != Qt::LeftButton) {
        return;
    }
    if (e->modifiers() & Qt::ControlModifier) {
        resetToDefault();
        return;
    }
    if (d->hoveringNotch) {
        // A notch press shows the notch's own position, even one outside the range.
        d->value = d->hoveredNotch;
        d->atDefault = false;
        update();
        emit valueChanged(d->value);
    }
    d->dragging = true;
    // Taken after a notch press has changed the value, so a drag that follows starts from the
    // notch.
    d->dragStartValue = d->value;
    d->pressPoint = e->pos();
    d->dragTimer.restart();
    d->dragUnderWay = false;
}

// Serves two modes. During a drag it turns the distance from the press point into a value;
// otherwise it finds the notch under the mouse, provided notches are active.
void AlternativeDial::mouseMoveEvent(QMouseEvent *e)
{
    const bool wasHovering = d->hoveringNotch;
    d->hoveringNotch = false;
    const QPoint pos = e->pos();

    if (d->dragging) {
        const int dx = pos.x() - d->pressPoint.x();
        const int dy = pos.y() - d->pressPoint.y();
        float f = float(dx);
        if (dy > 0) {
            // Further below the press point the same sideways movement counts for more.
            f = f * (float(dy) / (float(height()) / 5.f) + 1.f);
        }
        if (!d->dragUnderWay) {
            // A short hesitation before the drag starts lets a double click through; a clear
            // movement to the right starts it at once.
            const qint64 delay = (2 * QApplication::doubleClickInterval()) / 3;
            // A leftward movement has a negative f and so waits for the delay however far it goes.
            if (d->dragTimer.elapsed() < delay && f < 7.f) {
                return;
            }
            d->dragUnderWay = true;
        }
        const float span = float(d->maximum - d->minimum);
        // The full span takes one and a half widget widths. With width 100, range 0 to 100 and a
        // start value of 10, moving 30 pixels gives 30 * 100 / 150 + 10 = 30. Counting from the
        // start value, not the last one, keeps truncation errors from adding up.
        int newValue = int(f * span / (float(width()) * 1.5f) + float(d->dragStartValue));
        newValue = std::max(d->minimum, std::min(d->maximum, newValue));
        if (newValue != d->value) {
            d->value = newValue;
            d->atDefault = false;
            // Paints at once instead of queueing, so the pointer has moved before any receiver of
            // the signal starts its work.
            repaint();
            emit valueChanged(d->value);
        }
        return;
    }

    if (!d->notchesActive) {
        return;
    }
    // The areas of neighbouring notches can overlap; the loop runs to the end, so the last match
    // wins.
    for (const auto &area : d->hitAreas) {
        if (area.first.containsPoint(QPointF(pos), Qt::OddEvenFill)) {
            d->hoveringNotch = true;
            d->hoveredNotch = area.second;
            update();
        }
    }
    // Leaving a notch needs one more paint to remove its highlight.
    if (wasHovering && !d->hoveringNotch) {
        update();
    }
}

void AlternativeDial::mouseReleaseEvent(QMouseEvent *e)
{
    if (d->dragging) {
        // Handles the final position while dragging is still set; clearing the flag first would
        // send it to the hover branch. A click released within the hesitation leaves the value as
        // the press set it.
        mouseMoveEvent(e);
        d->dragging = false;
        update();
    }
}

// Qt sends this in place of a second press, and as it does not call mousePressEvent(), the second
// click starts no drag.
void AlternativeDial::mouseDoubleClickEvent(QMouseEvent *)
{
    emit doubleClicked();
}

void AlternativeDial::wheelEvent(QWheelEvent *e)
{
    const int delta = e->angleDelta().y();
    // A usual wheel click reports 120 and gives 1, and 240 gives 2. Finer devices may report 30,
    // which divides to 0 and is raised to a single step, or -30, which becomes -1.
    int n = delta / 100;
    if (n == 0) {
        n = delta > 0 ? 1 : -1;
    }
    setValue(d->value + n);
    emit valueChanged(d->value);
}

// Steps the position from the keyboard. The line keys use the single step as it is, so a step of 0
// does nothing, while the page keys move by at least 1. Unhandled keys go to the base class so
// that parents can receive them.
void AlternativeDial::keyPressEvent(QKeyEvent *e)
{
    const int v = d->value;
    int position = v;
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        position = v + d->singleStep;
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        position = v - d->singleStep;
        break;
    case Qt::Key_PageUp:
        position = v + d->stepOrOne(d->pageStep);
        break;
    case Qt::Key_PageDown:
        position = v - d->stepOrOne(d->pageStep);
        break;
    case Qt::Key_Return:
        // The owner may store a new value while handling this; that value stays.
        emit doubleClicked();
        return;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    if (position != v) {
        setValue(position);
        emit valueChanged(d->value);
    }
}

// The base handler requests the repaint that shows the focus marks; the one for focus loss removes
// them the same way.
void AlternativeDial::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
}

void AlternativeDial::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
}

// No move event arrives once the mouse is outside, so the highlight has to be dropped here.
void AlternativeDial::leaveEvent(QEvent *)
{
    if (d->hoveringNotch) {
        d->hoveringNotch = false;
        update();
    }
}

void AlternativeDial::resizeEvent(QResizeEvent *e)
{
    // The hit areas are in widget coordinates and move with the face.
    clearActive();
    QWidget::resizeEvent(e);
}

// Paints back to front: face, focus marks, scale arc, notches with labels, notes, title, pointer.
// Pointer and notches share one angle formula, from -44 degrees at the minimum to 44 at the
// maximum, so the pointer always lines up with the notch of its value.
void AlternativeDial::paintEvent(QPaintEvent *)
{
    const float s = designScale();
    const float W = float(width());
    const float H = float(height());
    const float fh = float(fontMetrics().height());
    const float bt = float(d->borderThickness);

    const float pw = 26.f * s;
    const float ph = 92.f * s;
    const float face = H * 1.2f; // diameter of the face circles
    // The diameter of the scale arc. It leaves two text lines between the arc and the edge of the
    // face.
    const float I = face - 4.f * fh;
    const float q = I / 0.95f * 0.5f;
    const float cx = W / 2.f;
    const float cy = bt + face / 2.f;
    const QColor fg = palette().color(QPalette::Active, QPalette::WindowText);

    QPainter paint(this);
    paint.setRenderHint(QPainter::SmoothPixmapTransform, true);
    paint.setRenderHint(QPainter::Antialiasing, true);

    // The face: the top of one circle and the bottom of another, lifted so that they meet in a
    // lens.
    {
        paint.setPen(QPen(d->borderColour, d->borderThickness, Qt::SolidLine, Qt::SquareCap,
                          Qt::RoundJoin));
        const int dd = int(face);
        const QRectF a(int(cx - face / 2.f), int(cy - face / 2.f), dd, dd);
        // The second circle is the first one moved up by q - fh. The title further down uses the
        // same centre and so follows the lower edge.
        const QRectF b(int(cx - face / 2.f), int(cy - face / 2.f - q + fh), dd, dd);
        QPainterPath lens;
        lens.arcMoveTo(a, 46);
        // Path angles are in degrees, anticlockwise from three o'clock: 46 to 134 is the top, 226
        // to 314 the bottom. Each arc starts on the side where the previous one ended, so the
        // joining lines do not cross.
        lens.arcTo(a, 46, 88);
        lens.arcTo(b, 226, 88);
        lens.closeSubpath();
        if (d->background.isNull()) {
            paint.setBrush(Qt::NoBrush);
        } else {
            paint.setBrush(QBrush(d->background));
        }
        paint.drawPath(lens);
        paint.setBrush(Qt::NoBrush);
    }

    if (hasFocus()) {
        const QColor hsv = fg.toHsv();
        // Keeps the marks apart from the text colour: white text (255) gives 215, black text (0)
        // gives a grey of 145.
        const int v = hsv.value() > 127 ? hsv.value() - 40 : 145;
        const QColor mark = QColor::fromHsv(hsv.hue(), hsv.saturation(), v, 255);
        paint.setPen(QPen(mark, 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        const int y0 = int(cy - face / 3.f);
        const int y1 = int(cy + face / 3.f - q + fh);
        const int x0 = int(2.f * bt);
        const int x1 = int(W - 2.f * bt);
        paint.drawLine(x0, y0, x0, y1);
        paint.drawLine(x1, y0, x1, y1);
    }

    const float r = I / 2.f;
    paint.setPen(QPen(fg, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // drawArc() counts in sixteenths of a degree, unlike the path calls above.
    paint.drawArc(QRect(int(cx - r), int(cy - r), int(I), int(I)), 46 * 16, 88 * 16);

    paint.setPen(QPen(fg, 1.0));
    QFont labelFont = paint.font();
    // Qt does not accept a pixel size of 0, which a small scale could otherwise produce.
    labelFont.setPixelSize(std::max(1, int(9.f * s)));
    paint.setFont(labelFont);
    const int longLength = int(6.f * s);
    const int shortLength = int(4.f * s);
    const int hoveredLength = 2 * shortLength;

    if (d->notchesVisible && d->maximum >= d->minimum) {
        const int step = d->stepOrOne(d->pageStep);
        const float span = float(std::max(1, d->maximum - d->minimum));
        // Degrees between notches: a span of 100 with a step of 10 gives 8.8.
        const float stepAngle = 88.f / (span / float(step));
        // Read once before the loop, because the first notch added makes the list non-empty and
        // the rest would be left out.
        const bool buildHitAreas = d->hitAreas.empty();
        const QFontMetrics fm = paint.fontMetrics();
        // Visits the minimum plus whole steps only. With 0 to 100 and a step of 30 it draws 0, 30,
        // 60 and 90, so a prominent or labelled position between steps does not appear.
        for (int n = d->minimum; n <= d->maximum; n += step) {
            bool prominent;
            if (!d->prominentNotches.empty()) {
                prominent = d->prominentNotches.count(n) > 0;
            } else {
                prominent = n == d->minimum || n == d->maximum || n == d->defaultPosition;
            }
            QString label;
            bool labelled;
            if (!d->labelledNotches.empty()) {
                const auto it = d->labelledNotches.find(n);
                labelled = it != d->labelledNotches.end();
                if (labelled) {
                    label = it->second;
                }
            } else {
                labelled = prominent;
            }

            const float angle = float(n - d->minimum) * 88.f / span - 44.f;
            // Transforms accumulate, so each notch starts afresh. Afterwards the origin lies on
            // the scale arc at this notch and negative y points outwards.
            paint.resetTransform();
            paint.translate(cx, cy);
            paint.rotate(angle);
            paint.translate(0, -I / 2.f);

            if (buildHitAreas) {
                // About as wide as the gap to the next notch: with r 30 and 8.8 degrees, w is
                // about 4.6.
                const float w = r * std::sin(stepAngle * float(M_PI) / 180.f);
                QPolygonF area;
                area << QPointF(-w / 2.f, -25.f * s) << QPointF(w / 2.f, -25.f * s)
                     << QPointF(w / 2.f, 45.f * s) << QPointF(-w / 2.f, 45.f * s);
                // Stored in widget coordinates, so mouse positions can be tested against it
                // directly.
                d->hitAreas.emplace_back(paint.worldTransform().map(area), n);
            }

            const bool hovered = d->hoveringNotch && n == d->hoveredNotch;
            if (hovered) {
                paint.save();
                paint.setPen(QPen(Qt::red, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            }
            if (prominent) {
                const int length = hovered ? hoveredLength : longLength;
                paint.drawLine(QLine(0, -length, 0, 0));
            } else {
                const int length = hovered ? hoveredLength : shortLength;
                paint.drawLine(QLineF(-0.5, -length, -0.5, 0));
            }
            if (labelled && !label.isEmpty()) {
                const int tw = fm.horizontalAdvance(label);
                const int y = int(float(-fm.descent()) - 7.f * s);
                int x;
                // End labels are shifted towards the middle of the dial. A text 30 wide starts at
                // -10 on the minimum, -20 on the maximum and -15 elsewhere.
                if (n == d->minimum) {
                    x = int(-float(tw) / 3.f);
                } else if (n == d->maximum) {
                    x = int(-2.f * float(tw) / 3.f);
                } else {
                    x = int(-float(tw) / 2.f);
                }
                paint.drawText(x, y, label);
            }
            // Restored only after the label, which is therefore drawn in the highlight colour too.
            if (hovered) {
                paint.restore();
            }
        }
    }

    // The loop leaves the last notch's transform in place, while the notes use plain widget
    // coordinates.
    paint.resetTransform();

    if (!d->noteLeft.isEmpty() || !d->noteRight.isEmpty()) {
        paint.save();
        QFont noteFont = paint.font();
        noteFont.setPixelSize(std::max(1, int(10.f * s)));
        noteFont.setItalic(true);
        paint.setFont(noteFont);
        const int y = int(2.f * H / 3.f);
        paint.drawText(int(pw / 2.f), y, d->noteLeft);
        // Measured after the note font is set, so the text ends half a pointer width from the
        // right edge.
        const int rightWidth = paint.fontMetrics().horizontalAdvance(d->noteRight);
        paint.drawText(int(W - pw / 2.f - float(rightWidth)), y, d->noteRight);
        paint.restore();
    }

    if (!d->title.isEmpty()) {
        paint.save();
        QFont titleFont = paint.font();
        titleFont.setPixelSize(std::max(1, int(11.f * s)));
        titleFont.setWeight(75);
        // Characters are measured and drawn one by one, so kerning between pairs has no place
        // here.
        titleFont.setKerning(false);
        paint.setFont(titleFont);
        const QFontMetrics fm = paint.fontMetrics();
        const int n = d->title.length();

        // The title hangs from a circle of diameter R below the scale.
        float R = float(fm.height()) + I;
        if (d->notchesVisible) {
            R += float(longLength);
        }
        std::vector<int> advances(n);
        for (int i = 0; i < n; ++i) {
            advances[i] = fm.horizontalAdvance(d->title.at(i));
        }
        const DialTitleLayout layout
                = layoutDialTitle(advances, R, fm.horizontalAdvance(QLatin1Char('W')));
        for (int i = 0; i < n; ++i) {
            const float charAngle = layout.angles[i];
            paint.resetTransform();
            paint.translate(cx, cy - q + fh);
            // Angle 0 is the bottom of the circle, and positive angles go to the right of it.
            paint.rotate(-charAngle);
            paint.translate(0, R / 2.f);
            // Centres the character on its angle, with the top of the line on the circle.
            paint.drawText(QPoint(-(advances[i] / 2), fm.ascent()), QString(d->title.at(i)));
        }
        paint.restore();
    }

    {
        const float span = float(d->maximum - d->minimum);
        // With a range of 0 to 100, the value 0 gives -44, 25 gives -22, 50 stands upright and 100
        // gives 44.
        const float angle = float(d->value - d->minimum) * 88.f / span - 44.f;
        paint.resetTransform();
        paint.translate(cx, cy);
        paint.scale(q / ph, q / ph);
        paint.rotate(angle);
        // Qt applies the latest transform to the drawing first. This one brings a point near the
        // lower right corner of the pointer's box to the origin, so the rotation turns about that
        // point and the scaling leaves it at (cx, cy).
        paint.translate(-pw + s + 0.5f, -(ph - 8.f * s));
        d->pointer->paint(paint, QSize(int(pw), int(ph)), false, false);
    }
    paint.end();
}

} // namespace Halvorn
