// Start-up of the whole application: from the start of the process to the window shown, and to
// the file open and playable (the play button enabled), for a 10-minute stereo WAV and MP3,
// side by side with a start without a file.
//
//   bench_startup [runs=5]
//
// Run it with a sound server up (the test services of scripts/services.sh: the window opens the
// playback device while it starts) and with sox and lame on the path. Each run has a home folder
// of its own; the times are read from the debug log as the program writes it, measured from the
// moment the process was started. Printed: the median and worst of each, against the goals of
// 0.5 s to the window and 1 s to a playable file, and how much of the start went into listing the
// playback devices (the window's construction asks the processor for them).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Times
{
    double window = -1;   // ms to "main: Showed interface"
    double playable = -1; // ms to the file opened (play enabled) and the event loop running
    double devices = -1;  // ms of it spent listing the playback devices, by the log's stamps
};

// The log's own time stamp (ms since it opened) of the first line that contains text.
double stamp(const QByteArray &log, const char *text)
{
    const int at = log.indexOf(text);
    if (at < 0) {
        return -1;
    }
    const int start = log.lastIndexOf('\n', at) + 1;
    return log.mid(start + 1, log.indexOf(' ', start) - start - 1).toDouble();
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
}

Times startOnce(const QString &file)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    if (!env.contains("DISPLAY")) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    const QString log = home.path() + "/data/Trevanth Ltd/Varnule Audio/log/debug.log";
    QProcess app;
    app.setProcessEnvironment(env);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    const auto start = Clock::now();
    app.start(VNA_APP_PATH, file.isEmpty() ? QStringList() : QStringList{file});
    Times times;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        QFile f(log);
        const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (times.window < 0 && text.contains("main: Showed interface")) {
            times.window = ms;
        }
        // The window enables play as soon as the processor has opened the file; the event loop
        // starts right after.
        if (text.contains("main: And we're running")) {
            times.playable = ms;
            times.devices = stamp(text, "Processor::selectPlaybackDevice: Creating")
                    - stamp(text, "main: Created processor");
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    app.terminate();
    app.waitForFinished(10000);
    return times;
}

void report(const char *name, std::vector<Times> runs, bool withFile)
{
    auto stats = [&runs](double Times::*field) {
        std::vector<double> v;
        for (const Times &t : runs) {
            v.push_back(t.*field);
        }
        std::sort(v.begin(), v.end());
        return std::make_pair(v[v.size() / 2], v.back());
    };
    const auto window = stats(&Times::window);
    const auto playable = stats(&Times::playable);
    const auto devices = stats(&Times::devices);
    std::printf("%-22s window shown %7.1f ms (worst %7.1f), %.2f of the 0.5 s goal", name,
                window.first, window.second, window.first / 500.0);
    if (withFile) {
        std::printf(";  playable %7.1f ms (worst %7.1f), %.2f of the 1 s goal", playable.first,
                    playable.second, playable.first / 1000.0);
    }
    std::printf(";  of it listing devices %6.1f ms\n", devices.first);
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString wav = dir.filePath("ten-minutes.wav");
    const QString mp3 = dir.filePath("ten-minutes.mp3");
    std::printf("making a 10-minute stereo WAV and MP3...\n");
    std::fflush(stdout);
    if (!runTool("sox",
                 {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "600", "sine",
                  "220-880", "gain", "-6"})
        || !runTool("lame", {"--quiet", "-b", "192", wav, mp3})) {
        std::fprintf(stderr, "cannot make the fixtures (sox, lame)\n");
        return 1;
    }
    struct Case
    {
        const char *name;
        QString file;
    };
    for (const Case &c : {Case{"no file", QString()}, Case{"10-minute WAV", wav},
                          Case{"10-minute MP3 (192k)", mp3}}) {
        std::vector<Times> times;
        for (int r = 0; r < runs; ++r) {
            const Times t = startOnce(c.file);
            if (t.window < 0 || t.playable < 0) {
                std::fprintf(stderr, "%s: the program did not come up (is a sound server up?)\n",
                             c.name);
                return 1;
            }
            times.push_back(t);
        }
        report(c.name, times, !c.file.isEmpty());
    }
    return 0;
}
