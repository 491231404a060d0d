/*
 * The press, move, release and double-click handlers all go through report(), which logs the
 * position to standard error and emits pressed() unless the bar is busy. They do not look at which
 * button is involved.
 */
#include "DraggableProgressBar.h"

#include <QMouseEvent>

#include <algorithm>
#include <iostream>
#include <utility>

namespace Halvorn {

DraggableProgressBar::DraggableProgressBar(QWidget *parent)
    : QProgressBar(parent)
{ }

DraggableProgressBar::~DraggableProgressBar() = default;

void DraggableProgressBar::setText(QString text)
{
    m_text = std::move(text);
}

QString DraggableProgressBar::text() const
{
    // An empty owner's text counts as none, so setting one brings the percentage back.
    return m_text.isEmpty() ? QProgressBar::text() : m_text;
}

QString DraggableProgressBar::customText() const
{
    return m_text;
}

bool DraggableProgressBar::isBusy() const
{
    return minimum() == 0 && maximum() == 0;
}

float DraggableProgressBar::proportionAt(int x) const
{
    const int span = width() - 8;
    if (span <= 0) {
        return 0.f;
    }
    // At a width of 208 the span is 200: x = 54 gives 0.25, x up to 4 gives 0, and x from 204
    // gives 1. xForProportion() is the inverse within that span, without the clamping.
    return std::min(1.f, float(std::max(0, x - 4)) / float(span));
}

float DraggableProgressBar::xForProportion(float proportion) const
{
    return proportion * float(width() - 8) + 4.f;
}

void DraggableProgressBar::report(const char *handler, QMouseEvent *e)
{
    const int x = e->pos().x();
    std::cerr << "DraggableProgressBar::" << handler << " at " << x << std::endl;
    if (!isBusy()) {
        emit pressed(proportionAt(x));
    }
}

void DraggableProgressBar::mousePressEvent(QMouseEvent *e)
{
    report("mousePressEvent", e);
}

void DraggableProgressBar::mouseMoveEvent(QMouseEvent *e)
{
    report("mouseMoveEvent", e);
}

void DraggableProgressBar::mouseReleaseEvent(QMouseEvent *e)
{
    report("mouseReleaseEvent", e);
}

void DraggableProgressBar::mouseDoubleClickEvent(QMouseEvent *e)
{
    report("mouseDoubleClickEvent", e);
}

// The empty handler leaves the event accepted, so the wheel does not scroll a parent either.
void DraggableProgressBar::wheelEvent(QWheelEvent *) { }

} // namespace Halvorn
