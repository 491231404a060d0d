// A push button drawn as three bars (style 0) or three dots (any other style), in the owner's
// colour, or in white while the button is checked or highlighted. GUI thread only.
#pragma once

#include <QColor>
#include <QPushButton>

namespace Halvorn {

class BurgerButton : public QPushButton
{
    Q_OBJECT

public:
    explicit BurgerButton(QWidget *parent = nullptr);

    void setBurgerStyle(int style);
    int getBurgerStyle() const { return m_style; }

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

    void setColour(QColor colour);
    QColor getColour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_style = 0;
    bool m_highlighted = false;
    QColor m_colour; // invalid until the owner sets it
};

} // namespace Halvorn
