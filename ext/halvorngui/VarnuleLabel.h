// The product logotype as a vertical strip: a label that draws the name's outline turned upright
// along its left edge, reading upwards from the bottom. GUI thread only.
#pragma once

#include "NaiveSvgPainter.h"

#include <QColor>
#include <QLabel>

#include <memory>

namespace Halvorn {

class VarnuleLabel : public QLabel
{
    Q_OBJECT

public:
    // White letters outlined in black; a pad of 4 and a bottom pad of 20 scaled pixels.
    explicit VarnuleLabel(QWidget *parent = nullptr);
    ~VarnuleLabel() override;

    // The logotype's width plus a pad on each side, by its length plus the pad and bottom pad.
    QSize sizeHint() const override;

    int getBottomPad() const { return m_bottomPad; }

public slots:
    // The colours take effect at the next repaint, which the owner requests.
    void setFillColour(QColor colour);
    void setStrokeColour(QColor colour);
    // Repaints.
    void setBottomPad(int pixels);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildPainter();

    std::unique_ptr<NaiveSvgPainter> m_painter;
    int m_pad;       // pixels
    int m_bottomPad; // pixels
    QColor m_fillColour;
    QColor m_strokeColour;
};

} // namespace Halvorn
