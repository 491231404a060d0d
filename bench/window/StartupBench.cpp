// Start-up of the whole application: from the start of the process to the window shown, and to
// the file open and playable (the play button enabled), for a 10-minute stereo WAV and MP3,
// side by side with a start without a file; with a JACK server running and without one.
//
//   bench_startup [runs=5] [other-program ...]
//
// Run it with the test services up (scripts/services.sh: PulseAudio and a JACK server; the
// window opens the playback device while it starts) and with sox and lame on the path. "Without
// a JACK server" points the program at a server name that does not exist. Other programs named
// on the command line (an earlier build of varnule-audio, say) are measured the same way in the
// same run, one start of each in turn. Each run has a home folder of its own; the times are read
// from the debug log as the program writes it, measured from the moment the process was started.
// Printed: the median and worst of each, against the goals of 250 ms to the window and 300 ms to
// a playable file, and how long listing the playback devices took, by the log's stamps (before
// the list was made in the background, the window's construction waited for it).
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
    double devices = -1;  // ms spent listing the playback devices, by the log's stamps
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

// Listing the devices, by the log's stamps: in the background from its start to its end, or, as
// the window's construction did it before, from the processor's creation to the device choice.
double devicesMs(const QByteArray &log)
{
    const double listing = stamp(log, "Processor::listPlaybackDevices: Listing");
    if (listing >= 0) {
        const double listed = stamp(log, "Processor::listPlaybackDevices: Listed");
        return listed < 0 ? -1 : listed - listing;
    }
    const double chosen = stamp(log, "Processor::selectPlaybackDevice: Creating");
    return chosen < 0 ? -1 : chosen - stamp(log, "main: Created processor");
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
}

Times startOnce(const QString &program, const QString &file, bool jack)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    if (!env.contains("DISPLAY")) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    if (!jack) {
        env.insert("JACK_DEFAULT_SERVER", "vna-bench-none");
    }
    const QString log = home.path() + "/data/Trevanth Ltd/Varnule Audio/log/debug.log";
    QProcess app;
    app.setProcessEnvironment(env);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    const auto start = Clock::now();
    app.start(program, file.isEmpty() ? QStringList() : QStringList{file});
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
        if (times.playable < 0 && text.contains("main: And we're running")) {
            times.playable = ms;
        }
        if (times.playable >= 0) {
            times.devices = devicesMs(text);
            if (times.devices >= 0) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    app.terminate();
    app.waitForFinished(10000);
    return times;
}

void report(const QString &program, const char *name, std::vector<Times> runs, bool withFile)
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
    std::printf("%-28s %-34s window shown %6.1f ms (worst %6.1f), %.2f of the 0.25 s goal",
                qPrintable(program.section('/', -3)), name, window.first, window.second,
                window.first / 250.0);
    if (withFile) {
        std::printf(";  playable %6.1f ms (worst %6.1f), %.2f of the 0.3 s goal", playable.first,
                    playable.second, playable.first / 300.0);
    }
    std::printf(";  listing devices %6.1f ms (worst %6.1f)\n", devices.first, devices.second);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QStringList programs = {VNA_APP_PATH};
    for (int i = 2; i < argc; ++i) {
        programs << QString::fromLocal8Bit(argv[i]);
    }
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
        bool jack;
    };
    for (const Case &c : {Case{"JACK server running, no file", QString(), true},
                          Case{"JACK server running, 10-minute WAV", wav, true},
                          Case{"JACK server running, 10-minute MP3", mp3, true},
                          Case{"no JACK server, no file", QString(), false},
                          Case{"no JACK server, 10-minute WAV", wav, false}}) {
        std::vector<std::vector<Times>> times(size_t(programs.size()));
        for (int r = 0; r < runs; ++r) {
            for (int p = 0; p < programs.size(); ++p) {
                const Times t = startOnce(programs[p], c.file, c.jack);
                if (t.window < 0 || t.playable < 0) {
                    std::fprintf(stderr,
                                 "%s: the program did not come up (is a sound server up?)\n",
                                 c.name);
                    return 1;
                }
                times[size_t(p)].push_back(t);
            }
        }
        for (int p = 0; p < programs.size(); ++p) {
            report(programs[p], c.name, times[size_t(p)], !c.file.isEmpty());
        }
    }
    return 0;
}
