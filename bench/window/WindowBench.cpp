// What the main window's 100 ms poll costs the GUI thread, and how long tempo estimation takes
// on a long file.
//
//   bench_window [minutes=10] [dir=/tmp]
//
// Writes a stereo click track at 120 bpm (44.1 kHz), opens it in a real window (offscreen) and
// calls the poll by hand every 10 ms: the cost of each tick while the file loads and, once it is
// read, while it plays (playing needs a sound server, as in scripts/services.sh; without one the
// device's message box is closed and that figure is skipped). The tick that estimates the tempo
// is reported by itself. Then, with the window's own timer, the wall time from the first decoded
// block to the tempo menu being filled; and the estimation alone on the whole file. Printed side
// by side against the 1 ms budget for a tick.
#include "Interface.h"
#include "TempoDriver.h"
#include "processor/Processor.h"

#include "TestSignals.h"
#include "WavFile.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Stats
{
    std::vector<double> ms;
    void print(const char *what) const
    {
        if (ms.empty()) {
            std::printf("%-34s no ticks\n", what);
            return;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const double worst = sorted.back();
        std::printf(
                "%-34s %5zu ticks  median %7.3f ms (%.3f of 1 ms)  worst %7.3f ms (%.2f of 1 ms)\n",
                what, sorted.size(), median, median, worst, worst);
    }
};

QMenu *tempoMenu()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "bpmMenu") {
            return qobject_cast<QMenu *>(w);
        }
    }
    return nullptr;
}

class QuietLogger : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *) override { }
    void log(const char *, double) override { }
    void log(const char *, double, double) override { }
};

void tick(VNA::Interface &window)
{
    QMetaObject::invokeMethod(&window, "timerElapsed", Qt::DirectConnection);
}

void pumpFor(double ms)
{
    const auto start = Clock::now();
    while (msSince(start) < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";

    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
    if (!getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName("VarnuleBench");
    QApplication::setApplicationName("WindowBench");

    // A device that cannot be opened shows a message box: close it and go on.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            d->reject();
        }
    });
    closer.start(20);

    const int rate = 44100;
    const std::string path = dir + "/vna-window-bench.wav";
    {
        const auto clicks = vnatest::clickTrack(120, rate, size_t(rate) * 60 * size_t(minutes));
        if (!vnatest::writeFloatWav(path, 2, rate, vnatest::interleave({clicks, clicks}))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%d minutes of stereo clicks at 120 bpm, %d Hz\n", minutes, rate);

    VNA::Processor processor(std::make_shared<QuietLogger>());
    VNA::Interface window(&processor);
    window.show();
    const bool canPlay = getenv("PULSE_SERVER") != nullptr;

    // 1. The poll by hand, every 10 ms, while loading and then while playing.
    Stats loading, playing;
    double estimationTick = -1;
    window.open(QString::fromStdString(path));
    for (;;) {
        const auto status = processor.getFileReadStatus();
        const bool reading = status && *status == VNA::Processor::ReadInProgress;
        const bool hadMenu = !tempoMenu()->actions().isEmpty();
        const auto start = Clock::now();
        tick(window);
        const double ms = msSince(start);
        if (!hadMenu && !tempoMenu()->actions().isEmpty()) {
            estimationTick = ms;
        } else if (reading) {
            loading.ms.push_back(ms);
        }
        if (!reading) {
            break;
        }
        pumpFor(10);
    }
    if (canPlay) {
        QMetaObject::invokeMethod(&window, "togglePlay", Qt::DirectConnection);
        pumpFor(300);
        for (int i = 0; i < 300 && processor.isPlaying(); ++i) {
            const auto start = Clock::now();
            tick(window);
            playing.ms.push_back(msSince(start));
            pumpFor(10);
        }
        QMetaObject::invokeMethod(&window, "togglePlay", Qt::DirectConnection);
    }
    loading.print("poll while loading");
    if (canPlay) {
        playing.print("poll while playing");
    } else {
        std::printf("%-34s skipped: no playback device\n", "poll while playing");
    }
    std::printf("%-34s %7.3f ms (%.1f of 1 ms)\n", "the tick that estimates the tempo",
                estimationTick, estimationTick);

    // 2. With the window's own timer: from the first decoded block to the menu being filled.
    window.open(QString::fromStdString(path));
    const auto opened = Clock::now();
    while (processor.getBlockCount() == 0 && msSince(opened) < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const auto firstBlock = Clock::now();
    while (tempoMenu()->actions().isEmpty() && msSince(firstBlock) < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double toMenu = msSince(firstBlock);
    // The estimation alone, on the whole file once read.
    while (processor.getFileReadStatus() == VNA::Processor::ReadInProgress) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const auto estimateStart = Clock::now();
    const auto result = VNA::runTempoEstimator(processor, [](const QString &) {});
    const double estimateMs = msSince(estimateStart);
    std::printf("%-34s %7.1f ms (%.2f of the 10 s excerpt it reads, %.1f of 40 s decoded)\n",
                "first block to tempo menu", toMenu, toMenu / 10000.0, toMenu / 40000.0);
    std::printf("%-34s %7.1f ms (%.1f of the tick budget), tempo %.1f bpm\n",
                "estimation alone, whole file", estimateMs, estimateMs, result.estimate.tempo);
    std::remove(path.c_str());
    return 0;
}
