// Callback cost of the playback processor while a long file decodes, and what the decoded file
// costs in memory.
//
//   bench_processor [minutes=60] [dir=/tmp]
//
// A "callback" thread pulls 1024 frames every period (44.1 kHz: 23.2 ms) while the file decodes
// and a "GUI" thread stores settings every millisecond. Printed side by side: the pull time
// (worst, 99.9th percentile, median) against the period, and the longest waits on the state
// mutex and the block mutex as the callback sees them, against 1 ms. Then the resident size the
// decoded file added against its size as plain floats.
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

} // namespace

int main(int argc, char **argv)
{
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const std::string dir = argc > 2 ? argv[2] : QDir::tempPath().toStdString();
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
    }
    std::remove(path.c_str());
    return 0;
}
