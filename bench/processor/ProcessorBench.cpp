// Callback cost of the playback processor while a long file decodes, and what the decoded file
// costs in memory.
//
//   bench_processor [minutes=60] [dir=/tmp] [seconds=30]
//
// A "callback" thread pulls 1024 frames every period (44.1 kHz: 23.2 ms) while the file decodes
// and a "GUI" thread stores settings every millisecond. Printed side by side: the pull time
// (worst, 99.9th percentile, median) against the period, and the longest waits on the state
// mutex and the block mutex as the callback sees them, against 1 ms. Then the resident size the
// decoded file added against its size as plain floats. Last, with the file decoded, the pull
// time of each engine over that many seconds of playback: with the speed and the pitch stepping
// every millisecond, and held at the speeds a listener plays at.
#include "Processor.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A 16-bit stereo WAV of a slow sweep, written in one-second pieces.
void writeLongWav(const std::string &path, int minutes)
{
    const int rate = 44100, channels = 2;
    const uint32_t frames = uint32_t(rate) * 60u * uint32_t(minutes);
    const uint32_t data = frames * channels * 2;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    auto u32 = [f](uint32_t v) {
        std::fwrite(&v, 4, 1, f);
    };
    auto u16 = [f](uint16_t v) {
        std::fwrite(&v, 2, 1, f);
    };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(channels * 2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data);
    std::vector<int16_t> second(size_t(rate) * channels);
    double phase = 0.0;
    for (uint32_t s = 0; s < frames / uint32_t(rate); ++s) {
        const double freq = 220.0 + 20.0 * (s % 40);
        for (int i = 0; i < rate; ++i) {
            phase += 2.0 * M_PI * freq / rate;
            const auto v = int16_t(8000.0 * std::sin(phase));
            second[size_t(i) * 2] = v;
            second[size_t(i) * 2 + 1] = v;
        }
        std::fwrite(second.data(), 2, second.size(), f);
    }
    std::fclose(f);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1)))];
}

// Pulls every period for `seconds`, as the device callback does, and returns the pull times.
// A warm-up second first lets the engine settle (a rebuild after an engine change, its start).
std::vector<double> pullFor(VNA::Processor &p, double seconds, int n, double periodMs)
{
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    float *bufs[2] = {l.data(), r.data()};
    const int warm = int(std::ceil(1000.0 / periodMs));
    const int count = int(seconds * 1000.0 / periodMs);
    std::vector<double> pulls;
    pulls.reserve(size_t(count));
    auto next = Clock::now();
    for (int i = 0; i < warm + count; ++i) {
        const auto t = Clock::now();
        p.getSourceSamples(bufs, 2, n);
        if (i >= warm) {
            pulls.push_back(msSince(t));
        }
        next += std::chrono::microseconds(int(periodMs * 1000));
        std::this_thread::sleep_until(next);
        if (Clock::now() > next + std::chrono::milliseconds(100)) {
            next = Clock::now();
        }
    }
    return pulls;
}

// Both engines side by side over decoded audio, the settings either stepping every millisecond
// from another thread or held.
void engineTable(VNA::Processor &p, double seconds, int n, double periodMs)
{
    std::printf("\nplayback of the decoded file, %.0f s per row (%d pulls); pull time against "
                "the period of %.2f ms (goal: 99.9%% < 25%%)\n",
                seconds, int(seconds * 1000.0 / periodMs), periodMs);
    std::printf("%-7s %-28s %10s %8s %10s %8s %10s\n", "engine", "settings", "worst ms", "%",
                "99.9% ms", "%", "median ms");
    struct Row
    {
        const char *name;
        bool stepping;
        double ratio, pitch;
    };
    const Row rows[] = {{"stepping every ms", true, 1.0, 1.0},
                        {"speed 100%, pitch 0", false, 1.0, 1.0},
                        {"speed 80%, pitch 0", false, 1.25, 1.0},
                        {"speed 50%, pitch 0", false, 2.0, 1.0},
                        {"speed 100%, +12 semitones", false, 1.0, 2.0}};
    for (const bool finer : {true, false}) {
        p.setFinerEngine(finer);
        for (const Row &row : rows) {
            p.setTimeRatio(row.ratio);
            p.setPitchScale(row.pitch);
            std::atomic<bool> stop{false};
            std::thread gui([&] {
                int i = 0;
                while (row.stepping && !stop.load()) {
                    p.setTimeRatio(1.0 + 0.01 * (i % 10));
                    p.setPitchScale(1.0 + 0.01 * (i % 7));
                    ++i;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            const auto pulls = pullFor(p, seconds, n, periodMs);
            stop = true;
            gui.join();
            const double worst = percentile(pulls, 1.0);
            const double p999 = percentile(pulls, 0.999);
            std::printf("%-7s %-28s %10.3f %7.1f%% %10.3f %7.1f%% %10.3f\n",
                        finer ? "finer" : "faster", row.name, worst, 100 * worst / periodMs, p999,
                        100 * p999 / periodMs, percentile(pulls, 0.5));
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const std::string dir = argc > 2 ? argv[2] : QDir::tempPath().toStdString();
    const double seconds = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 30.0;
    QCoreApplication::setOrganizationName("VarnuleBench");
    QCoreApplication::setApplicationName("ProcessorBench");
    QCoreApplication app(argc, argv);

    const std::string path = dir + "/vna-processor-bench.wav";
    std::printf("writing %d minutes of 44.1 kHz stereo to %s\n", minutes, path.c_str());
    writeLongWav(path, minutes);

    const int n = 1024;
    const double periodMs = 1000.0 * n / 44100.0;
    std::vector<double> pulls, stateWaits, blockWaits;
    pulls.reserve(1 << 20);
    stateWaits.reserve(1 << 20);
    blockWaits.reserve(1 << 20);

    const long rssBefore = residentBytes();
    {
        VNA::Processor p(nullptr);
        p.setPlaying(true);
        const auto opened = Clock::now();
        p.open(QString::fromStdString(path));
        const double openMs = msSince(opened);

        std::atomic<bool> stop{false};
        std::thread gui([&] {
            int i = 0;
            while (!stop.load()) {
                p.setTimeRatio(1.0 + 0.01 * (i % 10));
                p.setPitchScale(1.0 + 0.01 * (i % 7));
                (void)p.getPlayProportion();
                ++i;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        std::vector<float> l(n), r(n);
        float *bufs[2] = {l.data(), r.data()};
        const VNA::Processor::BlockRec &rec = p.getBlockRec();
        auto next = Clock::now();
        while (true) {
            const auto s = p.getFileReadStatus();
            if (s && *s != VNA::Processor::ReadInProgress) {
                break;
            }
            auto t = Clock::now();
            {
                std::lock_guard<std::mutex> lock(rec.mutex);
            }
            blockWaits.push_back(msSince(t));
            t = Clock::now();
            (void)p.isLooping(); // the state mutex, as the pull takes it
            stateWaits.push_back(msSince(t));
            t = Clock::now();
            p.getSourceSamples(bufs, 2, n);
            pulls.push_back(msSince(t));
            next += std::chrono::microseconds(int(periodMs * 1000));
            std::this_thread::sleep_until(next);
            if (Clock::now() > next + std::chrono::milliseconds(100)) {
                next = Clock::now();
            }
        }
        stop = true;
        gui.join();

        const long rssAfter = residentBytes();
        const double floats = double(VNA::Processor::getTotalAudioFrames(rec)) * 2 * 4;
        std::printf("\nopen() on the GUI thread: %.2f ms\n", openMs);
        std::printf("pulls of %d frames while decoding: %zu (period %.2f ms, goal < 25%% = "
                    "%.2f ms)\n",
                    n, pulls.size(), periodMs, periodMs / 4);
        std::printf("  pull time   worst %8.3f ms (%5.1f%% of period)  99.9%% %8.3f ms (%5.1f%%)"
                    "  median %8.3f ms\n",
                    percentile(pulls, 1.0), 100 * percentile(pulls, 1.0) / periodMs,
                    percentile(pulls, 0.999), 100 * percentile(pulls, 0.999) / periodMs,
                    percentile(pulls, 0.5));
        std::printf("  longest wait on the state mutex %8.4f ms, on the block mutex %8.4f ms "
                    "(goal < 1 ms)\n",
                    percentile(stateWaits, 1.0), percentile(blockWaits, 1.0));
        std::printf("\ndecoded %d minutes: resident growth %.1f MB against %.1f MB of floats "
                    "(%.2fx)\n",
                    minutes, (rssAfter - rssBefore) / 1e6, floats / 1e6,
                    double(rssAfter - rssBefore) / floats);
        const auto freed = Clock::now();
        p.clearBlocks();
        std::printf("freeing the decoded file: %.1f ms, with neither mutex held\n", msSince(freed));
        p.setPlaying(false);

        // Again, decoded, for the engines side by side.
        p.open(QString::fromStdString(path));
        p.setPlaying(true);
        while (true) {
            const auto s = p.getFileReadStatus();
            if (s && *s != VNA::Processor::ReadInProgress) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        engineTable(p, seconds, n, periodMs);
        p.setPlaying(false);
    }
    std::remove(path.c_str());
    return 0;
}
