// Helpers shared by the tests of the dial, the level control and the bars.
#pragma once

#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace controlstest {

// A font 15 pixels high, the height the design sizes are drawn for, so that scaled sizes equal
// design sizes in these tests.
inline void useDesignFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
}

// Delivers a mouse event with exactly the given buttons held, which QTest's helpers do not
// control for moves.
inline void mouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                  Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(w, &e);
}

inline void press(QWidget *w, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, modifiers);
}

inline void dragTo(QWidget *w, QPoint pos)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}

inline void hoverAt(QWidget *w, QPoint pos)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

inline void release(QWidget *w, QPoint pos)
{
    mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

inline void wheel(QWidget *w, int delta)
{
    const QPoint pos(w->width() / 2, w->height() / 2);
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace controlstest

#include "halvorngui/AlternativeDial.h"
#include "halvorngui/RangeMapper.h"
#include "halvorngui/ScaledSize.h"

#include <map>
#include <memory>
#include <set>

namespace controlstest {

// The speed dial as the main window sets it up: positions 0..200 through the speed law, with
// the time ratios written on five notches.
inline std::unique_ptr<Halvorn::AlternativeDial> makeSpeedDial()
{
    const Halvorn::ScaledSize size;
    auto dial = std::make_unique<Halvorn::AlternativeDial>();
    dial->setBorderColour(QColor("#2a6da4"));
    dial->setBorderThickness(size.scalePixels(3));
    dial->setMinimum(0);
    dial->setMaximum(200);
    dial->setValue(100);
    dial->setNotchesVisible(true);
    dial->setNotchesActive(true);
    dial->setPageStep(10);
    dial->setSingleStep(1);
    dial->setDefaultValue(100);
    dial->setFixedSize(size.scalePixels(145), size.scalePixels(170));
    dial->setRangeMapper(new Halvorn::PlaySpeedRangeMapper(0, 200));
    dial->setDisplayTitle(QStringLiteral("SPEED"));
    const std::map<int, QString> notches{{0, QStringLiteral("0\u00b72")},
                                         {50, QStringLiteral("0\u00b75")},
                                         {100, QStringLiteral("1\u00b70")},
                                         {150, QStringLiteral("2\u00b70")},
                                         {200, QStringLiteral("5\u00b70")}};
    dial->setProminentNotches(notches);
    dial->setLabelledNotches(notches);
    return dial;
}

// The pitch dial as the main window sets it up: semitones -12..12 without a mapper.
inline std::unique_ptr<Halvorn::AlternativeDial> makePitchDial()
{
    const Halvorn::ScaledSize size;
    auto dial = std::make_unique<Halvorn::AlternativeDial>();
    dial->setBorderColour(QColor("#2482b1"));
    dial->setBorderThickness(size.scalePixels(3));
    dial->setMinimum(-12);
    dial->setMaximum(12);
    dial->setValue(0);
    dial->setSingleStep(1);
    dial->setPageStep(1);
    dial->setFixedSize(size.scalePixels(145), size.scalePixels(170));
    dial->setDisplayTitle(QStringLiteral("PITCH"));
    dial->setLabelledNotches(std::set<int>{-12, 0, 12});
    dial->setProminentNotches(std::set<int>{-12, -8, -5, 0, 5, 8, 12});
    dial->setNotchesVisible(true);
    dial->setNotchesActive(true);
    return dial;
}

} // namespace controlstest
