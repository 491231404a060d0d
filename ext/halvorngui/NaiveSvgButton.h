// A push button with an icon painted from SVG path elements, fitted into half the button's width
// and height and centred. Drawn greyed while disabled and, when the owner asks, in inverted
// colours for a dark background. GUI thread only.
#pragma once

#include "NaiveSvgPainter.h"

#include <QPushButton>

#include <memory>

namespace Halvorn {

class NaiveSvgButton : public QPushButton
{
    Q_OBJECT

public:
    NaiveSvgButton(QList<SvgPathElement> elements, QRectF viewBox, QWidget *parent = nullptr);
    ~NaiveSvgButton() override;

    // Replaces the icon and repaints.
    void setPath(QList<SvgPathElement> elements, QRectF viewBox);

    // Inverted drawing: black parts light, white parts black. The owner repaints.
    void setInverted(bool inverted) { m_inverted = inverted; }
    bool isInverted() const { return m_inverted; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<NaiveSvgPainter> m_painter;
    bool m_inverted = false;
};

} // namespace Halvorn
