#include "BlankableSpinBox.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace Halvorn {

BlankableSpinBox::BlankableSpinBox(QWidget *parent)
    : QDoubleSpinBox(parent)
{ }

void BlankableSpinBox::setBlank(bool blank)
{
    m_blank = blank;
    // The editor goes on holding the text of the value, which the box measures and reads back
    // when it is edited; only what is drawn (and displayText(), and so text()) is nothing.
    lineEdit()->setEchoMode(blank ? QLineEdit::NoEcho : QLineEdit::Normal);
}

void BlankableSpinBox::stepBy(int steps)
{
    setBlank(false);
    QDoubleSpinBox::stepBy(steps);
}

void BlankableSpinBox::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        break; // moving on, or not yet a key: still nothing to see
    default:
        setBlank(false);
        break;
    }
    QDoubleSpinBox::keyPressEvent(event);
}

} // namespace Halvorn
