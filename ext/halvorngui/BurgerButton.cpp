/*
 * Each setter stores its value and asks for a repaint; paintEvent() lets QPushButton draw itself,
 * then strokes a single path of bars or dots on top.
 */
#include "BurgerButton.h"

#include "ScaledSize.h"

#include <QPainter>
#include <QPainterPath>

namespace Halvorn {

BurgerButton::BurgerButton(QWidget *parent)
    : QPushButton(parent)
{ }

void BurgerButton::setBurgerStyle(int style)
{
    m_style = style;
    update();
}

void BurgerButton::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

void BurgerButton::setColour(QColor colour)
{
    m_colour = colour;
    update();
}

void BurgerButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);

    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const int penWidth = ScaledSize().scalePixels(2);
    const QColor colour = (isChecked() || m_highlighted) ? QColor(Qt::white) : m_colour;
    painter.setPen(QPen(QBrush(colour), penWidth, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);

    // At 30 by 32 pixels w2 and h2 are both 15, so the bars run from x 10 to 20 at y 10, 15 and
    // 20.
    const double w2 = width() / 2;
    const double h2 = height() / 2 - 1;
    QPainterPath path;
    for (int i = -1; i <= 1; ++i) {
        if (m_style == 0) {
            path.moveTo(w2 - w2 / 3, h2 + i * h2 / 3);
            path.lineTo(w2 + w2 / 3, h2 + i * h2 / 3);
        } else {
            // The circle's radius is half the pen width, so the stroke reaches its centre and the
            // dot looks solid without a brush.
            path.addEllipse(QRectF(w2 + i * w2 / 3 - penWidth / 2.0, h2 - penWidth / 2.0, penWidth,
                                   penWidth));
        }
    }
    painter.drawPath(path);
}

} // namespace Halvorn
