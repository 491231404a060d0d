/*
 * Turns a press with the left button down into clicked() and accepts the event; QLabel handles the
 * other presses.
 */
#include "ClickyLabel.h"

#include <QMouseEvent>

namespace Halvorn {

ClickyLabel::ClickyLabel(QWidget *parent)
    : QLabel(parent)
{ }

ClickyLabel::ClickyLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{ }

void ClickyLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        emit clicked();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

} // namespace Halvorn
