// A horizontal gain fader drawn as a row of short bars, with a thin marker where 0 dB lies.
// The state is an integer fader position under one of the fader laws of the level scales; the
// control reports the linear gain of the position. While the owner feeds it live output levels
// and the pointer is not over it, the bars show the live level instead of the set position.
//
// Owners' setters do not emit valueChanged, except resetToDefault; a drag, the wheel, a double
// click and a Ctrl-press emit when the position moves. GUI thread only.
#pragma once

#include <QColor>
#include <QFrame>

#include <memory>

namespace Halvorn {

class LevelControl : public QFrame
{
    Q_OBJECT

public:
    // faderType indexes the fader laws of the level scales; steps is the number of positions.
    // The defaults are the playback level's: 0 dB at position 25 of 0..31.
    explicit LevelControl(QWidget *parent = nullptr, int faderType = 1, int steps = 32);
    ~LevelControl() override;

    int getPosition() const;
    int getDefaultPosition() const;
    // The linear gain of the current position (0 at position 0).
    float getValue() const;

signals:
    void valueChanged(float gain);

public slots:
    void setValue(float value);
    void setDefaultValue(float defaultValue);
    void resetToDefault();
    void showLiveLevel(float level);
    void hideLiveLevel();
    void setInsetColour(QColor colour);
    void setNormalLevelColour(QColor colour);
    void setExcessLevelColour(QColor colour);

protected:
    void emitValueChanged();

    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void enterEvent(QEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    class D;
    std::unique_ptr<D> d;
};

} // namespace Halvorn
