// The play-position bar with a playback range: two handles (range start and range end, as
// proportions of the width) that the user drags, and a body that the user clicks or drags in
// to seek. While a drag is under way it sends preview signals, so that the owner can let the
// user hear the place; at the release it sends endPreview and then the final change. The
// owner's text is painted centred over the bar. GUI thread only.
#pragma once

#include "halvorngui/DraggableProgressBar.h"

#include <QColor>
#include <QFontMetrics>

namespace Halvorn {

class DraggableRangeProgressBar : public DraggableProgressBar
{
    Q_OBJECT

public:
    // What a press grabbed; the following moves and the release act on it.
    enum DragMode { NoDrag = 0, DragRangeStart = 1, DragRangeEnd = 2, DragSeek = 3 };

    explicit DraggableRangeProgressBar(QWidget *parent = nullptr);
    ~DraggableRangeProgressBar() override;

    float getRangeStart() const;
    float getRangeEnd() const;
    DragMode getDragMode() const;
    // A handle is grabbed by a press strictly closer than this to its centre, in pixels.
    float getHandleHitRadius() const;

    // Always empty, so that the progress bar's own painting shows no text; the bar paints the
    // owner's text itself.
    QString text() const override;

    // The painted text and the x of its start: the owner's text, elided in the middle to fit
    // between the handles.
    struct TextPlacement
    {
        QString text;
        int x = 0;
    };
    TextPlacement placeText(const QFontMetrics &fm) const;

signals:
    void rangeStartChanged(float proportion);
    void rangeEndChanged(float proportion);
    void proportionChanged(float proportion);
    void previewRangeStart(float proportion);
    void previewRangeEnd(float proportion);
    void previewProportion(float proportion);
    void endPreview();

public slots:
    // Store the value as given and emit its change signal at once.
    void setRangeStart(float proportion);
    void setRangeEnd(float proportion);
    void setHandleColour(QColor colour);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    bool isNear(float proportion, int x) const;

    QColor m_handleColour = Qt::black;
    float m_hitRadius;
    DragMode m_dragMode = NoDrag;
    int m_pressX = 0;
    float m_rangeStart = 0.f;
    float m_rangeEnd = 1.f;
    bool m_startHovered = false;
    bool m_endHovered = false;
};

} // namespace Halvorn
