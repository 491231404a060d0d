// The longest single call into each engine in offline mode, as the export job drives it: the
// study pass, then blocks of the job's size with everything available retrieved after each, then
// the drain after the final block. A cancel or a quit can only be seen between two calls, so the
// longest call bounds how long either can take. Also prints a hash of the output, so that two
// builds can be compared for identical renders.
//
// Usage: bench_engine_calls [seconds of audio, default 2] [time ratio, default 1.5]
//                           [pitch scale, default 2.0] [channels: only the rows with as many]
#include "ExportJob.h"
#include "QuietLogger.h"
#include "TestSignals.h"
#include "varnule/VarnuleStretcher.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Varnule::VarnuleStretcher;
using Clock = std::chrono::steady_clock;

using vnabench::QuietLogger;

struct Figures
{
    double longestMs = 0.0;
    const char *longestCall = "";
    double finalMs = 0.0; // the process call with the final flag
    double drainMs = 0.0; // from the final block to the last frame retrieved
    size_t frames = 0;
    uint64_t hash = 1469598103934665603ull;
};

Figures run(size_t channels, size_t rate, bool finer, double seconds, double ratio, double pitch)
{
    const size_t total = size_t(seconds * double(rate));
    std::vector<std::vector<float>> in(channels);
    for (size_t c = 0; c < channels; ++c) {
        in[c] = vnatest::sine(220.0 * double(1 + c % 7), double(rate), total, 0.2, double(c));
    }
    int options = VarnuleStretcher::OptionIgnoredFlag | VarnuleStretcher::OptionPitchSteady;
    if (finer) {
        options |= VarnuleStretcher::OptionEngineV3;
    }
    VarnuleStretcher s(rate, channels, std::make_shared<QuietLogger>(), options, ratio, pitch);
    const size_t kBlock = VNA::ExportJob::framesPerCall(channels, rate);
    s.setMaxProcessSize(kBlock);

    Figures f;
    auto timed = [&](const char *name, auto &&call) {
        const auto t0 = Clock::now();
        call();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (ms > f.longestMs) {
            f.longestMs = ms;
            f.longestCall = name;
        }
        return ms;
    };
    std::vector<const float *> inPtr(channels);
    std::vector<std::vector<float>> out(channels, std::vector<float>(kBlock));
    std::vector<float *> outPtr(channels);
    for (size_t c = 0; c < channels; ++c) {
        outPtr[c] = out[c].data();
    }
    auto feedAt = [&](size_t at) {
        for (size_t c = 0; c < channels; ++c) {
            inPtr[c] = in[c].data() + at;
        }
    };
    for (size_t at = 0; at < total; at += kBlock) {
        const size_t k = std::min(kBlock, total - at);
        feedAt(at);
        timed("study", [&] { s.study(inPtr.data(), k, at + k == total); });
    }
    auto take = [&] {
        int a = 0;
        while (true) {
            timed("available", [&] { a = s.available(); });
            if (a <= 0) {
                return a;
            }
            size_t got = 0;
            timed("retrieve",
                  [&] { got = s.retrieve(outPtr.data(), std::min<size_t>(size_t(a), kBlock)); });
            for (size_t i = 0; i < got; ++i) {
                for (size_t c = 0; c < channels; ++c) {
                    uint32_t bits;
                    std::memcpy(&bits, &out[c][i], 4);
                    f.hash = (f.hash ^ bits) * 1099511628211ull;
                }
            }
            f.frames += got;
            if (got == 0) {
                return 0;
            }
        }
    };
    Clock::time_point finalAt;
    for (size_t at = 0; at < total; at += kBlock) {
        const size_t k = std::min(kBlock, total - at);
        const bool final = at + k == total;
        feedAt(at);
        if (final) {
            finalAt = Clock::now();
        }
        const double ms = timed(final ? "final process" : "process",
                                [&] { s.process(inPtr.data(), k, final); });
        if (final) {
            f.finalMs = ms;
        }
        take();
    }
    const size_t target = size_t(std::llrint(double(total) * ratio));
    const auto start = Clock::now();
    while (f.frames < target && take() >= 0 && Clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    f.drainMs = std::chrono::duration<double, std::milli>(Clock::now() - finalAt).count();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const double ratio = argc > 2 ? std::atof(argv[2]) : 1.5;
    const double pitch = argc > 3 ? std::atof(argv[3]) : 2.0;
    struct Row
    {
        size_t channels, rate;
        bool finer;
    };
    const Row rows[] = {{2, 44100, true},    {2, 44100, false},   {2, 192000, true},
                        {16, 192000, true},  {128, 44100, true},  {128, 192000, true},
                        {16, 192000, false}, {128, 44100, false}, {128, 192000, false}};
    std::printf("%.1f s of audio, ratio %.2f, pitch %.2f; times in ms\n", seconds, ratio, pitch);
    const size_t only = argc > 4 ? size_t(std::atol(argv[4])) : 0;
    for (const Row &r : rows) {
        if (only > 0 && r.channels != only) {
            continue;
        }
        const Figures f = run(r.channels, r.rate, r.finer, seconds, ratio, pitch);
        std::printf("%3zu ch %6zu Hz %-6s longest call %8.1f (%s), final process %8.1f, "
                    "final block to last frame %8.1f, %zu frames, hash %016llx\n",
                    r.channels, r.rate, r.finer ? "finer" : "faster", f.longestMs, f.longestCall,
                    f.finalMs, f.drainMs, f.frames, static_cast<unsigned long long>(f.hash));
        std::fflush(stdout);
    }
    return 0;
}
