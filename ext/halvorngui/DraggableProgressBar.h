// A progress bar that the user can point into: it reports where in its width the pointer was
// pressed or dragged, as a proportion from 0 to 1, and can show a text of the owner's in place
// of the percentage. In the busy state (minimum and maximum both 0) it reports nothing.
// GUI thread only.
#pragma once

#include <QProgressBar>
#include <QString>

namespace Halvorn {

class DraggableProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit DraggableProgressBar(QWidget *parent = nullptr);
    ~DraggableProgressBar() override;

    // Stores the text to show; it appears at the next repaint.
    void setText(QString text);
    // The owner's text when one is set, else the progress bar's own.
    QString text() const override;

    // The proportion of the usable span (the width less 4 pixels at each side) at pixel x.
    float proportionAt(int x) const;
    // The pixel at which a proportion lies.
    float xForProportion(float proportion) const;

signals:
    void pressed(float proportion);

protected:
    QString customText() const;
    bool isBusy() const;

    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

private:
    void report(const char *handler, QMouseEvent *e);

    QString m_text;
};

} // namespace Halvorn
