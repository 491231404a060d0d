/*
 * Paints the normal button and then the icon over it, through a NaiveSvgPainter that is rebuilt
 * whenever the path changes.
 */
#include "NaiveSvgButton.h"

#include <QPainter>

namespace Halvorn {

NaiveSvgButton::NaiveSvgButton(QList<SvgPathElement> elements, QRectF viewBox, QWidget *parent)
    : QPushButton(parent)
    , m_painter(std::make_unique<NaiveSvgPainter>(std::move(elements), viewBox))
{ }

NaiveSvgButton::~NaiveSvgButton() = default;

void NaiveSvgButton::setPath(QList<SvgPathElement> elements, QRectF viewBox)
{
    m_painter = std::make_unique<NaiveSvgPainter>(std::move(elements), viewBox);
    update();
}

void NaiveSvgButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);

    const QRectF viewBox = m_painter->getViewBox();
    // Written as negations so that NaN is rejected too; the button then stays without an icon and
    // the division below is never by zero.
    if (!(viewBox.width() > 0.0) || !(viewBox.height() > 0.0)) {
        return;
    }
    const double aspect = viewBox.width() / viewBox.height();
    const double hw = width() / 2.0;
    const double hh = height() / 2.0;
    double w, h;
    // In a 40 by 40 button, a 20 by 10 view box gets 20 by 10 pixels and a 10 by 20 one gets 10 by
    // 20.
    if (aspect < 1.0) {
        w = aspect * hw;
        h = hh;
    } else {
        w = hw;
        h = hh / aspect;
    }

    QPainter painter(this);
    painter.translate((width() - w) / 2.0, (height() - h) / 2.0);
    const bool disabled = !isEnabled();
    // Disabled wins over inverted.
    m_painter->paint(painter, QSize(int(w), int(h)), disabled, !disabled && m_inverted);
}

} // namespace Halvorn
