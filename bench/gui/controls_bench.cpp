// Times one repaint of the dials and of the level control at the sizes the main window gives
// them, beside the repaint of an empty widget of the same size (what rendering costs before any
// drawing of ours). The dial repaints synchronously for each step of a drag, so its cost per
// frame is also shown against a 60 Hz frame. Prints the median of many repaints, in
// microseconds of the thread's CPU time, and the ratios.
#include "ControlsTestSupport.h"

#include "halvorngui/AlternativeDial.h"
#include "halvorngui/LevelControl.h"
#include "halvorngui/ScaledSize.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using Halvorn::AlternativeDial;
using Halvorn::LevelControl;

namespace {

const double frameUs = 1e6 / 60.0;

double cpuMicroseconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The median cost of one repaint; `before` runs ahead of each repaint, outside the timing.
template<typename F>
double repaintUs(QWidget &widget, int runs, F &&before)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        before(i);
        const double start = cpuMicroseconds();
        widget.render(&image);
        times.push_back(cpuMicroseconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double repaintUs(QWidget &widget, int runs)
{
    return repaintUs(widget, runs, [](int) {});
}

// The dials as the main window sets them up (as the widget tests build them), at `size`.
std::unique_ptr<AlternativeDial> speedDial(QSize size)
{
    auto dial = controlstest::makeSpeedDial();
    dial->setFixedSize(size);
    return dial;
}

std::unique_ptr<AlternativeDial> pitchDial(QSize size)
{
    auto dial = controlstest::makePitchDial();
    dial->setFixedSize(size);
    return dial;
}

void report(const char *what, QSize size, double us, double emptyUs)
{
    printf("%-34s %4d x %-4d %8.1f us   %5.2f x empty   %5.1f %% of a 60 Hz frame\n", what,
           size.width(), size.height(), us, us / emptyUs, 100.0 * us / frameUs);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = 400;
    const Halvorn::ScaledSize scaled;
    const QSize design(145, 170);
    const QSize dialSize(scaled.scalePixels(145), scaled.scalePixels(170));
    const QSize levelSize(scaled.scalePixels(130), int(0.9 * scaled.scalePixels(21)));

    printf("Repaint cost, median of %d repaints (default font line height %g px)\n", runs,
           double(scaled.getMeasuredHeight()));
    for (const QSize &size : {design, dialSize}) {
        QWidget empty;
        empty.setFixedSize(size);
        const double emptyUs = repaintUs(empty, runs);
        report("empty widget", size, emptyUs, emptyUs);

        auto speed = speedDial(size);
        report("speed dial at rest", size, repaintUs(*speed, runs), emptyUs);
        // A drag: a new position before every repaint, as the dial repaints during one.
        report("speed dial while dragged", size,
               repaintUs(*speed, runs, [&speed](int i) { speed->setValue(i % 201); }), emptyUs);
        auto pitch = pitchDial(size);
        report("pitch dial while dragged", size,
               repaintUs(*pitch, runs, [&pitch](int i) { pitch->setValue(i % 25 - 12); }), emptyUs);
    }

    QWidget empty;
    empty.setFixedSize(levelSize);
    const double emptyUs = repaintUs(empty, runs);
    report("empty widget", levelSize, emptyUs, emptyUs);
    LevelControl level;
    level.setFixedSize(levelSize);
    report("level control, set position", levelSize, repaintUs(level, runs), emptyUs);
    report("level control, live level", levelSize,
           repaintUs(level, runs, [&level](int i) { level.showLiveLevel(float(i % 40) / 10.f); }),
           emptyUs);
    return 0;
}
