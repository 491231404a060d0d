// Takes the pictures of the help pages from the application's own window:
//     vna_help_snaps AUDIOFILE OUTPUTFOLDER
// Starts the application as start-up does (processor, window, the file opened), shows the
// detailed options, marks a playback range and writes each control the pages show as a PNG
// under OUTPUTFOLDER/any/ and OUTPUTFOLDER/linux/. Run it on an X server with a sound server
// (take-help-snaps.sh does both).
#include "Interface.h"
#include "Startup.h"
#include "StartupWiring.h"
#include "VNAApplication.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The picture without the empty border around what the widget painted (the dials leave room
// below their faces), keeping a margin of a few pixels.
QImage trimmed(const QImage &image)
{
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    QRect painted;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                painted |= QRect(x, y, 1, 1);
            }
        }
    }
    if (painted.isEmpty()) {
        return image;
    }
    return image.copy(painted.adjusted(-4, -4, 4, 4) & image.rect());
}

bool save(QWidget *window, const char *objectName, const QString &path)
{
    QWidget *widget = window->findChild<QWidget *>(objectName);
    if (!widget || !widget->isVisible()) {
        std::fprintf(stderr, "help-snaps: no visible widget \"%s\"\n", objectName);
        return false;
    }
    if (!trimmed(widget->grab().toImage()).save(path)) {
        std::fprintf(stderr, "help-snaps: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The transport row and the play bar beneath it, as one picture.
bool saveRange(QWidget *window, const QString &path)
{
    QWidget *frame = window->findChild<QWidget *>("mainFrame");
    QRect area;
    for (const char *name : {"rewind", "play", "loop", "playprogress"}) {
        if (QWidget *w = window->findChild<QWidget *>(name)) {
            area |= QRect(w->mapTo(frame, QPoint(0, 0)), w->size());
        }
    }
    if (!frame || area.isEmpty()) {
        std::fprintf(stderr, "help-snaps: no play bar\n");
        return false;
    }
    const bool ok = frame->grab(area.adjusted(-4, -4, 4, 4)).save(path);
    if (ok) {
        std::printf("%s\n", qPrintable(path));
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s AUDIOFILE OUTPUTFOLDER\n", argv[0]);
        return 2;
    }
    const QString audioFile = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);

    QThread::currentThread()->setObjectName("Main");
    VNAApplication app(argc, argv);
    QApplication::setOrganizationName("Trevanth Ltd");
    QApplication::setApplicationName("Varnule Audio");
    setResourceSearchPaths();
    QApplication::setWindowIcon(QIcon(":/app-icon/vna-icon-other-256.png"));

    StartupWiring wiring;
    wiring.setUp(app, 1, {audioFile});
    VNA::Interface *window = wiring.getInterface();
    settle(1500);

    if (auto *more = window->findChild<QAbstractButton *>("more")) {
        more->click();
    }
    // a range over the middle of the recording, so that both handles show
    if (QObject *bar = window->findChild<QObject *>("playprogress")) {
        QMetaObject::invokeMethod(bar, "setRangeStart", Q_ARG(float, 0.3f));
        QMetaObject::invokeMethod(bar, "setRangeEnd", Q_ARG(float, 0.7f));
    }
    settle(1000);

    QDir().mkpath(out + "/any");
    QDir().mkpath(out + "/linux");
    bool ok = true;
    ok &= save(window, "more", out + "/any/burger.png");
    ok &= save(window, "speed", out + "/linux/speed-dial.png");
    ok &= save(window, "semitones", out + "/linux/pitch-dial.png");
    ok &= save(window, "pitchbox", out + "/linux/pitch-box.png");
    ok &= save(window, "speedbox", out + "/linux/tempo-box.png");
    ok &= save(window, "optbox", out + "/linux/options-box.png");
    ok &= saveRange(window, out + "/linux/range.png");
    ok &= save(window, "wholeFrame", out + "/linux/window.png");

    wiring.tearDown(app);
    return ok ? 0 : 1;
}
