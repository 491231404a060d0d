/*
 * Draws the logotype with a NaiveSvgPainter that holds a single path element and is rebuilt
 * whenever a colour changes. Painting turns the coordinate system upright first, then draws at a
 * size derived from the current default font.
 */
#include "VarnuleLabel.h"

#include "LogotypePath.h"
#include "ScaledSize.h"

#include <QPainter>

namespace Halvorn {

namespace {
const QRectF logotypeViewBox(0, 0, 310, 47);
const float logotypeStrokeWidth = 1.75f;
} // namespace

VarnuleLabel::VarnuleLabel(QWidget *parent)
    : QLabel(parent)
    , m_pad(ScaledSize().scalePixels(4))
    , m_bottomPad(ScaledSize().scalePixels(20))
    , m_fillColour(Qt::white)
    , m_strokeColour(Qt::black)
{
    rebuildPainter();
}

VarnuleLabel::~VarnuleLabel() = default;

void VarnuleLabel::rebuildPainter()
{
    // The painter takes its elements by value at construction, so a new colour reaches it through
    // a new painter; this parses the path again.
    m_painter = std::make_unique<NaiveSvgPainter>(
            QList<SvgPathElement>{SvgPathElement(QString::fromLatin1(logotypePathData),
                                                 m_fillColour, m_strokeColour,
                                                 logotypeStrokeWidth)},
            logotypeViewBox);
}

void VarnuleLabel::setFillColour(QColor colour)
{
    m_fillColour = colour;
    rebuildPainter();
}

void VarnuleLabel::setStrokeColour(QColor colour)
{
    m_strokeColour = colour;
    rebuildPainter();
}

void VarnuleLabel::setBottomPad(int pixels)
{
    m_bottomPad = pixels;
    update();
}

QSize VarnuleLabel::sizeHint() const
{
    const ScaledSize scaled;
    return QSize(scaled.scalePixels(47) + 2 * m_pad, scaled.scalePixels(310) + m_pad + m_bottomPad);
}

void VarnuleLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);

    const ScaledSize scaled;
    QPainter painter(this);
    // The shift comes before the rotation so that it is in widget coordinates. After it, x runs up
    // the widget and y to the right, hence the size is passed length first.
    painter.translate(m_pad * 1.4, height() - m_bottomPad);
    painter.rotate(-90);
    m_painter->paint(painter, QSize(scaled.scalePixels(310), scaled.scalePixels(47)), false, false);
}

} // namespace Halvorn
