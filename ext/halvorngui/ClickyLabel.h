// A label that reports a press of the left mouse button. GUI thread only.
#pragma once

#include <QLabel>

namespace Halvorn {

class ClickyLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickyLabel(QWidget *parent = nullptr);
    explicit ClickyLabel(const QString &text, QWidget *parent = nullptr);

signals:
    // A press while the left button is held; other presses are handled as by a plain label.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace Halvorn
