// What opening a damaged or crafted file costs the GUI thread, against opening a good one: the
// time open takes (median of the repeats) and the largest growth of the process's peak resident
// size over the repeats, printed side by side with the ratio to the good file. A refusal should
// cost next to nothing; a header's rate or channel count must never make open build a stretcher
// of its size.
//
//   bench_processor_hostile_open [repeats=5] [dir=/tmp]
#include "Processor.h"
#include "WavHeader.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long statusField(const std::string &name)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, name.size(), name) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

struct Measure
{
    bool opened = false;
    std::string reason;
    double ms = 0.0;
    double peakMb = 0.0;
};

Measure openOnce(VNA::Processor &p, const std::string &path)
{
    Measure m;
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const long base = statusField("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    try {
        p.open(QString::fromStdString(path));
        m.opened = true;
    } catch (const std::exception &e) {
        m.reason = e.what();
    }
    m.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
    m.peakMb = double(statusField("VmHWM:") - base) / 1024.0;
    while (m.opened && p.getFileReadStatus() == VNA::Processor::ReadInProgress) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("VarnuleBench");
    QCoreApplication::setApplicationName("HostileOpenBench");

    using vnatest::tone16;
    using vnatest::wavFile;
    struct File
    {
        std::string name;
        std::vector<unsigned char> bytes;
    };
    const std::vector<File> files = {
            {"good 2 s stereo 44.1 kHz.wav", wavFile(1, 2, 44100, 16, tone16(2, 88200))},
            {"rate 20 MHz.wav", wavFile(1, 2, 20000000, 16, tone16(2, 88200))},
            {"rate 200 MHz.wav", wavFile(1, 2, 200000000, 16, tone16(2, 88200))},
            {"rate 2^31-1.wav", wavFile(1, 2, 2147483647u, 16, tone16(2, 256))},
            {"rate 150 Hz.wav", wavFile(1, 2, 150, 16, tone16(2, 300))},
            {"129 channels.wav", wavFile(1, 129, 44100, 16, tone16(129, 4410))},
            {"256 channels.wav", wavFile(1, 256, 44100, 16, tone16(256, 4410))},
            {"128 channels (plays).wav", wavFile(1, 128, 44100, 16, tone16(128, 4410))},
            {"random bytes.mp3", vnatest::randomBytes(1 << 20)},
            {"random bytes.wav", vnatest::randomBytes(1 << 20)},
    };

    // the engine's own warnings, if any, go to standard error
    VNA::Processor p(nullptr);
    std::printf("%-30s %-8s %10s %10s %12s\n", "file", "outcome", "open ms", "x good", "peak +MB");
    double goodMs = 0.0;
    for (const File &f : files) {
        const std::string path = dir + "/vna-hostile-" + f.name;
        vnatest::writeBytes(path, f.bytes);
        std::vector<double> times;
        Measure last;
        double peakMb = 0.0;
        for (int i = 0; i < repeats; ++i) {
            last = openOnce(p, path);
            times.push_back(last.ms);
            peakMb = std::max(peakMb, last.peakMb);
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        if (goodMs == 0.0) {
            goodMs = median;
        }
        std::printf("%-30s %-8s %10.2f %10.3f %12.1f\n", f.name.c_str(),
                    last.opened ? "opened" : "refused", median, median / goodMs, peakMb);
        std::remove(path.c_str());
    }
    return 0;
}
