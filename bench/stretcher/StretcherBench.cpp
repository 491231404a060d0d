// Drives the stretcher facade with the playback processor's pull pattern (256-frame input
// blocks, 1024-frame device pulls) over generated 44.1 kHz stereo music-like material and prints,
// per configuration, the real-time factor on one core, the worst and 99.9th-percentile pull
// times against the device period, allocations per pull and the memory a stretcher holds.
//
// Usage: bench_stretcher [seconds] [engine]   (engine: finer (default) or faster; the faster
// engine is measured with its crispness presets 5 and 6)
//        bench_stretcher ratios [seconds] [repeats] [finer|faster]   (the real-time factor of both
// engines side by side at time ratios from 0.004 to 2 and an octave up, each over that many
// seconds of output, the best of that many runs, then the heap each holds as a stereo
// stretcher; with "finer" or "faster", that engine alone at ratios 0.5 to 2 and an octave up,
// with its heap)
//        bench_stretcher once RATIO SEMITONES SECONDS [OPTIONS-HEX] [CHANNELS] [RATE] [FILE]
// [SEMITONES,...]   (one run of the ratio table's material, for a profiler; FILE gets the raw
// output; the pitch steps through the list every 0.6 s of output)

#include "AllocationCounter.h"
#include "PullDriver.h"
#include "TestSignals.h"
#include "V2Harness.h"
#include "varnule/VarnuleStretcher.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using Varnule::VarnuleStretcher;

class QuietLogger : public VarnuleStretcher::Logger
{
public:
    void log(const char *) override { }
    void log(const char *, double) override { }
    void log(const char *, double, double) override { }
};

double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

size_t heapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Pad, bass line, chords, noise and a drum pattern: something like a mix.
std::vector<std::vector<float>> material(double rate, size_t frames)
{
    std::vector<std::vector<float>> out(2, std::vector<float>(frames, 0.f));
    const double notes[] = {110.0, 146.83, 164.81, 220.0, 261.63, 329.63, 392.0, 440.0};
    for (int k = 0; k < 8; ++k) {
        const auto s = vnatest::sine(notes[k], rate, frames, 0.04, k * 0.7);
        for (size_t i = 0; i < frames; ++i) {
            out[size_t(k % 2)][i] += s[i];
            out[size_t((k + 1) % 2)][i] += 0.5f * s[i];
        }
    }
    const auto n = vnatest::noise(frames, 5, 0.03f);
    const auto kick = vnatest::clickTrack(120.0, rate, frames, 9, 40.0, 0.4f);
    const auto hat = vnatest::clickTrack(480.0, rate, frames, 13, 5.0, 0.1f);
    for (size_t i = 0; i < frames; ++i) {
        out[0][i] += n[i] + kick[i] + hat[i];
        out[1][i] += n[(i + 977) % frames] + kick[i] + 0.7f * hat[i];
    }
    return out;
}

struct Result
{
    double rtf;
    double worstMs;
    double p999Ms;
    double allocsPerPull;
    double bytes;
    double constructMs;
};

// `preset` >= 0 (faster engine only) makes every pull start with the crispness preset's option
// calls, as the playback processor's callback does.
Result measure(const std::vector<std::vector<float>> &input, double rate, int options, double ratio,
               double pitch, int preset = -1)
{
    Result r{};
    auto logger = std::make_shared<QuietLogger>();

    const size_t heapBefore = heapInUse();
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<VarnuleStretcher> s(
            new VarnuleStretcher(size_t(rate), input.size(), logger, options, ratio, pitch));
    r.constructMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                            .count();
    s->setMaxProcessSize(256);
    s->reset();
    r.bytes = double(heapInUse()) - double(heapBefore);

    vnatest::PullDriver<VarnuleStretcher> d(*s, input, 256, 1024);
    auto pull = [&]() {
        if (preset >= 0) {
            v2test::applyPreset(*s, preset);
        }
        return d.pull();
    };
    for (auto &o : d.output) {
        o.reserve(size_t(double(input[0].size()) * ratio) + 65536);
    }

    // one second of warm-up
    const size_t warm = size_t(rate / 1024.0);
    for (size_t i = 0; i < warm; ++i) {
        pull();
    }

    std::vector<double> times;
    times.reserve(100000);
    enginetest::clearAllocationCount();
    enginetest::armAllocationCounter(true);
    const double cpu0 = threadSeconds();
    size_t produced = 0;
    while (!d.exhausted()) {
        const auto a = std::chrono::steady_clock::now();
        const size_t got = pull();
        times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                        .count());
        produced += got;
        if (got < 1024) {
            break;
        }
    }
    const double cpu = threadSeconds() - cpu0;
    enginetest::armAllocationCounter(false);

    r.rtf = (double(produced) / rate) / std::max(cpu, 1e-9);
    r.allocsPerPull
            = times.empty() ? 0.0 : double(enginetest::allocationCount()) / double(times.size());
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        r.worstMs = times.back();
        r.p999Ms = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.999))];
    }
    return r;
}

struct RatioResult
{
    double rtf;     // output seconds per CPU second
    double worstMs; // slowest pull
};

// Pulls `outSeconds` of output (after half a second of warm-up) from a stretcher at `ratio` and
// `pitch`.
RatioResult measureOnce(const std::vector<std::vector<float>> &input, double rate, int options,
                        double ratio, double pitch, double outSeconds, int preset)
{
    auto logger = std::make_shared<QuietLogger>();
    VarnuleStretcher s(size_t(rate), input.size(), logger, options, ratio, pitch);
    s.setMaxProcessSize(256);
    s.reset();
    vnatest::PullDriver<VarnuleStretcher> d(s, input, 256, 1024);
    auto pull = [&]() {
        if (preset >= 0) {
            v2test::applyPreset(s, preset);
        }
        const size_t got = d.pull();
        for (auto &o : d.output) {
            o.clear(); // only the timing matters here
        }
        return got;
    };
    const size_t warm = size_t(rate * 0.5 / 1024.0);
    for (size_t i = 0; i < warm && !d.exhausted(); ++i) {
        pull();
    }
    const size_t pulls = size_t(outSeconds * rate / 1024.0);
    RatioResult r{0.0, 0.0};
    size_t produced = 0;
    const double cpu0 = threadSeconds();
    for (size_t i = 0; i < pulls; ++i) {
        const double t0 = threadSeconds();
        const size_t got = pull();
        r.worstMs = std::max(r.worstMs, 1000.0 * (threadSeconds() - t0));
        produced += got;
        if (got < 1024) {
            break;
        }
    }
    const double cpu = threadSeconds() - cpu0;
    r.rtf = (double(produced) / rate) / std::max(cpu, 1e-9);
    return r;
}

// The best of `repeats` runs: on a shared machine the other load only ever slows a run down.
RatioResult measureAtRatio(const std::vector<std::vector<float>> &input, double rate, int options,
                           double ratio, double pitch, double outSeconds, int preset, int repeats)
{
    RatioResult best{0.0, 0.0};
    for (int i = 0; i < std::max(1, repeats); ++i) {
        const RatioResult r = measureOnce(input, rate, options, ratio, pitch, outSeconds, preset);
        if (r.rtf > best.rtf) {
            best = r;
        }
    }
    return best;
}

// Multi-tones with a click track, stereo: 8 s repeated for `seconds`.
std::vector<std::vector<float>> ratioMaterial(double rate, double seconds)
{
    std::vector<std::vector<float>> input(2);
    input[0] = v2test::multiTone(size_t(rate * 8), rate, 3, 20, 100.0, 8000.0, 0.3);
    input[1] = v2test::multiTone(size_t(rate * 8), rate, 4, 20, 100.0, 8000.0, 0.3);
    const auto clicks = vnatest::clickTrack(120.0, rate, size_t(rate * 8), 5, 10.0, 0.4f);
    for (auto &ch : input) {
        for (size_t i = 0; i < ch.size(); ++i) {
            ch[i] += clicks[i];
        }
        const size_t base = ch.size();
        ch.resize(size_t(rate * seconds));
        for (size_t i = base; i < ch.size(); ++i) {
            ch[i] = ch[i - base];
        }
    }
    return input;
}

// Heap a stereo stretcher holds once built as the player builds it (maximum process size 256,
// reset, ratio 1), in MB: what is allocated, whether or not its pages were touched yet.
double stretcherHeapMB(int options, double rate)
{
    const size_t before = heapInUse();
    VarnuleStretcher s(size_t(rate), 2, std::make_shared<QuietLogger>(), options, 1.0, 1.0);
    s.setMaxProcessSize(256);
    s.reset();
    return (double(heapInUse()) - double(before)) / (1024.0 * 1024.0);
}

// Both engines side by side across the time ratios the window can reach, down to the smallest
// the tempo fields give: a factor below 1 means playback at that ratio cannot keep up.
// Last, an octave up at three ratios, the finer engine with formants kept.
int ratioTable(double outSeconds, int repeats)
{
    const double rate = 44100.0;
    struct Row
    {
        double ratio, semitones;
    };
    const Row rows[] = {{0.004, 0}, {0.01, 0}, {0.0625, 0}, {0.1, 0},  {0.5, 0},  {0.75, 0},
                        {1.0, 0},   {1.5, 0},  {2.0, 0},    {0.5, 12}, {1.0, 12}, {2.0, 12}};
    // Enough input for the smallest ratio: output seconds / ratio, plus the warm-up.
    const double inSeconds = (outSeconds + 1.0) / rows[0].ratio + 2.0;
    const auto input = ratioMaterial(rate, inSeconds);

    const int common = VarnuleStretcher::OptionRealTimeMode | VarnuleStretcher::OptionIgnoredFlag
            | VarnuleStretcher::OptionPitchSteady;
    std::printf("# 44.1 kHz stereo, 256-frame blocks, 1024-frame pulls (period %.2f ms), "
                "%.0f s of output each, best of %d; RTF = output seconds per CPU second\n",
                1024.0 / rate * 1000.0, outSeconds, std::max(1, repeats));
    std::printf("%-8s %-6s %14s %14s %14s %14s %14s %14s\n", "ratio", "semis", "finer RTF",
                "worst ms", "faster-5 RTF", "worst ms", "faster-6 RTF", "worst ms");
    for (const Row &row : rows) {
        const double pitch = std::pow(2.0, row.semitones / 12.0);
        const int formant = row.semitones != 0 ? int(VarnuleStretcher::OptionFormantPreserving) : 0;
        const RatioResult v3
                = measureAtRatio(input, rate, common | VarnuleStretcher::OptionEngineV3 | formant,
                                 row.ratio, pitch, outSeconds, -1, repeats);
        const RatioResult v5 = measureAtRatio(input, rate, v2test::presetOptions(5), row.ratio,
                                              pitch, outSeconds, 5, repeats);
        const RatioResult v6 = measureAtRatio(input, rate, v2test::presetOptions(6), row.ratio,
                                              pitch, outSeconds, 6, repeats);
        std::printf("%-8g %-6g %14.2f %14.2f %14.2f %14.2f %14.2f %14.2f\n", row.ratio,
                    row.semitones, v3.rtf, v3.worstMs, v5.rtf, v5.worstMs, v6.rtf, v6.worstMs);
        std::fflush(stdout);
    }
    std::printf("%-15s %14.2f %14s %14.2f %14s %14.2f\n", "heap MB",
                stretcherHeapMB(common | VarnuleStretcher::OptionEngineV3, rate), "",
                stretcherHeapMB(v2test::presetOptions(5), rate), "",
                stretcherHeapMB(v2test::presetOptions(6), rate));
    return 0;
}

int finerOptions(double semitones)
{
    return VarnuleStretcher::OptionRealTimeMode | VarnuleStretcher::OptionIgnoredFlag
            | VarnuleStretcher::OptionPitchSteady | VarnuleStretcher::OptionEngineV3
            | (semitones != 0 ? int(VarnuleStretcher::OptionFormantPreserving) : 0);
}

// One engine's row of the ratio table alone (ratios 0.5 to 2, and an octave up; the finer engine
// with formants kept, the faster one with its preset 5), with the heap one stereo stretcher holds.
int engineTable(double outSeconds, int repeats, bool finer)
{
    const double rate = 44100.0;
    const auto input = ratioMaterial(rate, (outSeconds + 1.0) / 0.5 + 2.0);
    std::printf("# %s engine, 44.1 kHz stereo, 256-frame blocks, 1024-frame pulls, %.0f s of "
                "output each, best of %d; RTF = output seconds per CPU second\n",
                finer ? "finer" : "faster (preset 5)", outSeconds, std::max(1, repeats));
    std::printf("%-8s %-6s %10s %10s %10s\n", "ratio", "semis", "RTF", "worst ms", "heap MB");
    const double rows[][2]
            = {{0.5, 0}, {0.75, 0}, {1.0, 0}, {1.5, 0}, {2.0, 0}, {0.5, 12}, {1.0, 12}, {2.0, 12}};
    for (const auto &row : rows) {
        const double pitch = std::pow(2.0, row[1] / 12.0);
        const int options = finer ? finerOptions(row[1]) : v2test::presetOptions(5);
        const double mb = stretcherHeapMB(options, rate);
        const RatioResult r = measureAtRatio(input, rate, options, row[0], pitch, outSeconds,
                                             finer ? -1 : 5, repeats);
        std::printf("%-8g %-6g %10.2f %10.2f %10.2f\n", row[0], row[1], r.rtf, r.worstMs, mb);
        std::fflush(stdout);
    }
    return 0;
}

int runOnce(double ratio, double semitones, double seconds, int options, int channels, double rate,
            const char *path, const std::vector<double> &schedule)
{
    auto input = ratioMaterial(rate, seconds);
    input.resize(size_t(std::max(1, channels)), input[0]);
    for (size_t c = 2; c < input.size(); ++c) {
        std::rotate(input[c].begin(), input[c].begin() + long(c * 331), input[c].end());
    }
    auto logger = std::make_shared<QuietLogger>();
    VarnuleStretcher s(size_t(rate), input.size(), logger, options, ratio,
                       std::pow(2.0, semitones / 12.0));
    s.setMaxProcessSize(256);
    s.reset();
    vnatest::PullDriver<VarnuleStretcher> d(s, input, 256, 1024);
    const double cpu0 = threadSeconds();
    for (size_t pulls = 0;; ++pulls) {
        if (!schedule.empty()) {
            const size_t step = size_t(double(pulls) * 1024.0 / (0.6 * rate));
            s.setPitchScale(std::pow(2.0, schedule[step % schedule.size()] / 12.0));
        }
        if (d.pull() < 1024) {
            break;
        }
    }
    const double cpu = threadSeconds() - cpu0;
    const size_t frames = d.output[0].size();
    std::printf("%zu frames out, RTF %.2f\n", frames, (double(frames) / rate) / cpu);
    if (path) {
        FILE *f = std::fopen(path, "wb");
        if (!f) {
            return 1;
        }
        for (size_t i = 0; i < frames; ++i) {
            for (const auto &o : d.output) {
                std::fwrite(&o[i], sizeof(float), 1, f);
            }
        }
        std::fclose(f);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "ratios") == 0) {
        if (argc > 4
            && (std::strcmp(argv[4], "finer") == 0 || std::strcmp(argv[4], "faster") == 0)) {
            return engineTable(std::atof(argv[2]), std::atoi(argv[3]),
                               std::strcmp(argv[4], "finer") == 0);
        }
        return ratioTable(argc > 2 ? std::atof(argv[2]) : 5.0, argc > 3 ? std::atoi(argv[3]) : 1);
    }
    if (argc > 4 && std::strcmp(argv[1], "once") == 0) {
        // once RATIO SEMITONES SECONDS [OPTIONS-HEX] [CHANNELS] [RATE] [OUTPUT-FILE]
        // [SEMITONES,...]: the pitch steps through the list every 0.6 s of output
        std::vector<double> schedule;
        for (const char *p = argc > 9 ? argv[9] : ""; *p;) {
            char *end = nullptr;
            schedule.push_back(std::strtod(p, &end));
            if (end == p) {
                break;
            }
            p = (*end == ',') ? end + 1 : end;
        }
        const int options = argc > 5 ? int(std::strtol(argv[5], nullptr, 16))
                                     : finerOptions(std::atof(argv[3]));
        return runOnce(std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4]), options,
                       argc > 6 ? std::atoi(argv[6]) : 2, argc > 7 ? std::atof(argv[7]) : 44100.0,
                       argc > 8 ? argv[8] : nullptr, schedule);
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const bool faster = argc > 2 && std::strcmp(argv[2], "faster") == 0;
    const double rate = 44100.0;
    const auto input = material(rate, size_t(seconds * rate));
    const double periodMs = 1024.0 / rate * 1000.0;

    const int base = VarnuleStretcher::OptionRealTimeMode | VarnuleStretcher::OptionIgnoredFlag
            | VarnuleStretcher::OptionPitchSteady | (faster ? 0 : VarnuleStretcher::OptionEngineV3);

    std::printf("# %s engine, %.0f s of 44.1 kHz stereo, 256-frame blocks, 1024-frame pulls "
                "(period %.2f ms)\n",
                faster ? "faster" : "finer", seconds, periodMs);
    std::printf("%-6s %-6s %-6s %-7s %-5s %8s %9s %9s %9s %10s %9s %9s\n", "preset", "ratio",
                "semis", "formant", "focus", "RTF", "worst ms", "p99.9 ms", "p99.9 %",
                "allocs/pull", "MB", "build ms");

    // The faster engine runs its crispness presets 5 ("Standard") and 6 ("Percussive", short
    // window), each with its construction bits and its per-pull option calls.
    const std::vector<int> presets = faster ? std::vector<int>{5, 6} : std::vector<int>{-1};
    for (const int preset : presets) {
        for (int formant = 0; formant < 2; ++formant) {
            for (int focus = 0; focus < 2; ++focus) {
                for (double semis : {-12.0, 0.0, 12.0}) {
                    for (double ratio : {0.5, 1.0, 1.5, 2.0}) {
                        int options = preset >= 0 ? v2test::presetOptions(preset) : base;
                        if (formant) {
                            options |= VarnuleStretcher::OptionFormantPreserving;
                        }
                        if (focus) {
                            options |= VarnuleStretcher::OptionStereoCenterFocus;
                        }
                        const Result r = measure(input, rate, options, ratio,
                                                 std::pow(2.0, semis / 12.0), preset);
                        std::printf("%-6s %-6.2f %-6.0f %-7s %-5s %8.1f %9.2f %9.2f %8.1f%% "
                                    "%10.3f %9.2f %9.2f\n",
                                    preset >= 0 ? std::to_string(preset).c_str() : "-", ratio,
                                    semis, formant ? "on" : "off", focus ? "on" : "off", r.rtf,
                                    r.worstMs, r.p999Ms, 100.0 * r.p999Ms / periodMs,
                                    r.allocsPerPull, r.bytes / 1048576.0, r.constructMs);
                        std::fflush(stdout);
                    }
                }
            }
        }
    }
    return 0;
}
