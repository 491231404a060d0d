/*
 * Turns mouse input into a playback range and seek requests, and paints two handles and a text
 * over the base bar. A press picks the drag mode; later moves change a range member or only
 * preview a seek, and the release announces the result. Painting reads the same range members, so
 * a handle follows the pointer before the final value is announced. The press, move and release
 * handlers ignore input while isBusy() is true. Hit tests, handle rectangles and the space for the
 * text all rest on xForProportion() and m_hitRadius, so they have to change together.
 */
#include "DraggableRangeProgressBar.h"

#include "halvorngui/ScaledSize.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Halvorn {

DraggableRangeProgressBar::DraggableRangeProgressBar(QWidget *parent)
    : DraggableProgressBar(parent)
    , m_hitRadius(float(ScaledSize().scalePixels(6)))
{
    // Without tracking, Qt sends moves only while a button is held, and the hover highlight would
    // never appear.
    setMouseTracking(true);
}

DraggableRangeProgressBar::~DraggableRangeProgressBar() = default;

float DraggableRangeProgressBar::getRangeStart() const
{
    return m_rangeStart;
}

float DraggableRangeProgressBar::getRangeEnd() const
{
    return m_rangeEnd;
}

DraggableRangeProgressBar::DragMode DraggableRangeProgressBar::getDragMode() const
{
    return m_dragMode;
}

float DraggableRangeProgressBar::getHandleHitRadius() const
{
    return m_hitRadius;
}

QString DraggableRangeProgressBar::text() const
{
    return QString();
}

void DraggableRangeProgressBar::setRangeStart(float proportion)
{
    m_rangeStart = proportion;
    emit rangeStartChanged(proportion);
    update();
}

void DraggableRangeProgressBar::setRangeEnd(float proportion)
{
    m_rangeEnd = proportion;
    emit rangeEndChanged(proportion);
    update();
}

void DraggableRangeProgressBar::setHandleColour(QColor colour)
{
    m_handleColour = colour;
    update();
}

bool DraggableRangeProgressBar::isNear(float proportion, int x) const
{
    return std::fabs(xForProportion(proportion) - float(x)) < m_hitRadius;
}

void DraggableRangeProgressBar::mousePressEvent(QMouseEvent *e)
{
    if (isBusy()) {
        return;
    }
    const int x = e->pos().x();
    const bool nearStart = isNear(m_rangeStart, x);
    const bool nearEnd = isNear(m_rangeEnd, x);
    if (nearStart && nearEnd) {
        // Handles on top of each other: near the ends of the bar take the one that can move
        // inwards, elsewhere the one on the side of the press.
        const float w = float(width());
        // With both handles at the right end, the end handle cannot pass below the start, so only
        // the start can be dragged inwards. In a bar 200 wide this applies from x = 190 on, and
        // the mirrored rule up to x = 10.
        if (float(x) >= 0.95f * w) {
            m_dragMode = DragRangeStart;
        } else if (float(x) <= 0.05f * w) {
            m_dragMode = DragRangeEnd;
        } else if (float(x) < xForProportion(m_rangeStart)
                   && float(x) < xForProportion(m_rangeEnd)) {
            m_dragMode = DragRangeStart;
        } else {
            m_dragMode = DragRangeEnd;
        }
    } else if (nearEnd) {
        m_dragMode = DragRangeEnd;
    } else if (nearStart) {
        m_dragMode = DragRangeStart;
    } else {
        m_dragMode = DragSeek;
    }
    m_pressX = x;
}

void DraggableRangeProgressBar::mouseMoveEvent(QMouseEvent *e)
{
    if (isBusy()) {
        return;
    }
    const int x = e->pos().x();
    if (e->buttons() != Qt::NoButton) {
        const float p = proportionAt(x);
        switch (m_dragMode) {
        case NoDrag:
            return;
        case DragRangeStart:
            // Stop at the other handle instead of pushing it: with the end at 0.6, a pointer at
            // 0.7 leaves the start at 0.6. The member is set directly because setRangeStart()
            // would emit rangeStartChanged on every move.
            m_rangeStart = std::min(m_rangeEnd, p);
            emit previewRangeStart(m_rangeStart);
            break;
        case DragRangeEnd:
            m_rangeEnd = std::max(m_rangeStart, p);
            emit previewRangeEnd(m_rangeEnd);
            break;
        case DragSeek:
            emit previewProportion(p);
            break;
        }
        update();
        return;
    }
    const bool startHovered = isNear(m_rangeStart, x);
    const bool endHovered = isNear(m_rangeEnd, x);
    // With tracking on, moves arrive constantly, so repaint only when a highlight changes. A drag
    // returns before this point and leaves both flags as they were.
    if (startHovered != m_startHovered || endHovered != m_endHovered) {
        m_startHovered = startHovered;
        m_endHovered = endHovered;
        update();
    }
}

void DraggableRangeProgressBar::mouseReleaseEvent(QMouseEvent *e)
{
    if (isBusy()) {
        return;
    }
    // When the last held button is released, buttons() is already empty, so this call takes the
    // hover branch: it refreshes the highlight, and the range keeps the value from the last move.
    mouseMoveEvent(e);
    emit endPreview();
    const int x = e->pos().x();
    switch (m_dragMode) {
    case NoDrag:
        break;
    case DragRangeStart:
        // A press and release at the same x does not count as a drag, so no range change is
        // announced.
        if (x != m_pressX) {
            emit rangeStartChanged(m_rangeStart);
        }
        break;
    case DragRangeEnd:
        if (x != m_pressX) {
            emit rangeEndChanged(m_rangeEnd);
        }
        break;
    case DragSeek:
        // Also without movement, so that a click seeks.
        emit proportionChanged(proportionAt(x));
        break;
    }
    update();
}

// Qt's default would call mousePressEvent() for the second press. Here the mode and m_pressX of
// the first press stay in force for the release that follows.
void DraggableRangeProgressBar::mouseDoubleClickEvent(QMouseEvent *) { }

// No moves arrive once the pointer is outside, so without this a highlighted handle would stay
// lit.
void DraggableRangeProgressBar::leaveEvent(QEvent *)
{
    m_startHovered = false;
    m_endHovered = false;
    update();
}

void DraggableRangeProgressBar::paintEvent(QPaintEvent *e)
{
    DraggableProgressBar::paintEvent(e);

    QPainter paint(this);
    paint.setRenderHint(QPainter::SmoothPixmapTransform, true);
    paint.setRenderHint(QPainter::Antialiasing, true);

    const int pw = ScaledSize().scalePixels(2);
    const int H = height();
    const int th = H / 3;
    // An empty span of values counts as nothing played, which also avoids dividing by zero.
    const float played = maximum() > minimum()
            ? float(value() - minimum()) / float(maximum() - minimum())
            : 0.f;

    auto drawHandle = [&](float proportion, bool hovered) {
        // The handle is m_hitRadius wide and a third of the bar high, centred on its proportion.
        // With a radius of 6 it covers 3 pixels to each side, while a press is accepted up to
        // almost 6.
        const QRectF rect(xForProportion(proportion) - m_hitRadius / 2.f,
                          float(H) / 2.f - float(th) / 2.f, m_hitRadius, float(th));
        QColor fill = Qt::white;
        QColor outline = m_handleColour;
        if (hovered) {
            fill = m_handleColour;
            // White stands out on the part of the bar already played.
            outline = played > proportion ? QColor(Qt::white) : m_handleColour;
        }
        paint.setPen(QPen(outline, pw, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        paint.setBrush(fill);
        paint.drawRect(rect);
    };
    drawHandle(m_rangeStart, m_startHovered);
    drawHandle(m_rangeEnd, m_endHovered);

    if (isTextVisible() && !customText().isEmpty()) {
        // Set the font before taking the metrics: placeText() elides and centres by them, and
        // drawText() must use the same font.
        QFont font = paint.font();
        font.setStyle(QFont::StyleNormal);
        paint.setFont(font);
        paint.setPen(palette().color(QPalette::Active, QPalette::WindowText));
        const QFontMetrics fm = paint.fontMetrics();
        const TextPlacement placed = placeText(fm);
        // The baseline that centres the line of text vertically: with H 30, ascent 12 and line
        // height 15 it is 15 + 12 - 7 = 20.
        const int y = H / 2 + fm.ascent() - fm.height() / 2;
        paint.drawText(placed.x, y, placed.text);
    }
}

DraggableRangeProgressBar::TextPlacement
DraggableRangeProgressBar::placeText(const QFontMetrics &fm) const
{
    // The text lives between the inner edges of the handles, with a pen's width of air on
    // each side; a text too long for that is cut in the middle, where "…" shows the cut.
    const int air = ScaledSize().scalePixels(2);
    // Both edges round towards the middle, so whole-pixel text stays off the handles. A start
    // handle centred at 50.5 with radius 6 has its inner edge at 53.5, which gives 54 plus the
    // air.
    const int left = int(std::ceil(xForProportion(m_rangeStart) + m_hitRadius / 2.f)) + air;
    const int right = int(std::floor(xForProportion(m_rangeEnd) - m_hitRadius / 2.f)) - air;
    const int room = std::max(0, right - left);
    TextPlacement placed;
    placed.text = fm.elidedText(customText(), Qt::ElideMiddle, room);
    const int advance = fm.horizontalAdvance(placed.text);
    // Centred over the bar when that leaves it clear of the handles, else in the space between.
    placed.x = width() / 2 - advance / 2;
    // With width 400, text 60 wide and space from 220 to 390, the centred x of 170 is moved to
    // 220. If the text does not fit, the left edge wins.
    placed.x = std::max(left, std::min(placed.x, right - advance));
    return placed;
}

} // namespace Halvorn
