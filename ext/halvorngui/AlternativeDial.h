// The application's rotary control: a lens-shaped face with an 88-degree scale across its top,
// notches with labels, a title along the lower rim, two notes at its sides and a pointer that
// turns with the value. The value is an integer position between a minimum and a maximum; an
// optional range mapper, owned by the dial, turns positions into the displayed ("mapped") value
// so that owners can work in the displayed unit.
//
// Owners' setters do not emit valueChanged, except the mapped and default setters and
// resetToDefault, which emit so that the owner hears the position they produced. User edits
// (drag, wheel, keys, a notch press, Ctrl-press) always emit. GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <set>

namespace Halvorn {

class RangeMapper;

class AlternativeDial : public QWidget
{
    Q_OBJECT

public:
    explicit AlternativeDial(QWidget *parent = nullptr);
    ~AlternativeDial() override;

    int value() const;
    float getMappedValue() const;
    int minimum() const;
    int maximum() const;
    int pageStep() const;
    int singleStep() const;
    int getDefaultValue() const;
    float getDefaultMappedValue() const;
    bool isAtDefault() const;
    // The current mapper, or null; the dial keeps ownership.
    const RangeMapper *getRangeMapper() const;

    void setNoteLeft(QString note);
    void setNoteRight(QString note);
    void setDisplayTitle(QString title);

    // Replaces the prominent (long) notches; no repaint of its own.
    void setProminentNotches(std::set<int> positions);
    // Makes the map's positions the prominent notches and repaints.
    void setProminentNotches(std::map<int, QString> notches);
    // Replaces the notch labels and repaints.
    void setLabelledNotches(std::map<int, QString> labels);
    // Labels each position with its displayed value (and the unit at the default position).
    void setLabelledNotches(std::set<int> positions);

    // Takes ownership of the mapper and deletes the one it replaces.
    void setRangeMapper(RangeMapper *mapper);

    // Drops the notch hit areas; the next paint that shows notches builds them again.
    void clearActive();

    QSize sizeHint() const override;

signals:
    void valueChanged(int value);
    void doubleClicked();

public slots:
    void setMinimum(int min);
    void setMaximum(int max);
    void setDefaultValue(int deft);
    void setValue(int value);
    void setPageStep(int step);
    void setSingleStep(int step);
    void setNotchesVisible(bool visible);
    void setNotchesActive(bool active);
    void setDefaultMappedValue(float mappedValue);
    void setMappedValue(float mappedValue);
    void resetToDefault();
    void setPointerColour(QColor colour);
    void setBorderColour(QColor colour);
    void setBorderThickness(int thickness);
    void setBackground(QImage image);

protected slots:
    void updateMappedValue(int value);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    class D;
    std::unique_ptr<D> d;
};

} // namespace Halvorn
