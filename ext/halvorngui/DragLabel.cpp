/*
 * A left press arms the label and records where it happened; moves then measure the distance from
 * that point and start the drag once it is long enough. A release disarms it.
 */
#include "DragLabel.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <cstdlib>

namespace Halvorn {

DragLabel::DragLabel(QWidget *parent)
    : QLabel(parent)
{ }

std::unique_ptr<QMimeData> DragLabel::makeDragData(const QString &path)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path)});
    return data;
}

void DragLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_armed = true;
        const QPoint p = event->localPos().toPoint();
        m_pressX = p.x();
        m_pressY = p.y();
    }
    QLabel::mousePressEvent(event);
}

void DragLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_armed = false;
    }
    QLabel::mouseReleaseEvent(event);
}

void DragLabel::mouseMoveEvent(QMouseEvent *event)
{
    // The button state is checked as well as the flag, since a release may not have reached this
    // label.
    if (!m_armed || m_filePath.isEmpty() || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    const QPoint p = event->localPos().toPoint();
    // The distance is the sum of both axes: from (10, 10) to (14, 17) is 11, enough for a
    // threshold of 10.
    const int distance = std::abs(p.x() - m_pressX) + std::abs(p.y() - m_pressY);
    if (distance >= QApplication::startDragDistance()) {
        startDrag();
    }
}

void DragLabel::startDrag()
{
    QDrag *drag = new QDrag(this);
    // The drag takes ownership of the data, hence release(); Qt deletes the drag object itself.
    drag->setMimeData(makeDragData(m_filePath).release());
    drag->exec(Qt::CopyAction);
}

} // namespace Halvorn
