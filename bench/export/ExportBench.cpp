// Offline rendering speed against real-time pulling, per engine, on one generated stereo file.
//
// For each engine the program measures, in seconds of output audio per second of wall-clock
// time, side by side in one run:
//   - "pull":    the stretcher in real-time mode, fed 256-frame blocks and pulled 1024 frames at
//                a time as the playback processor does (one thread);
//   - "offline": the stretcher in offline mode over the same audio in memory: the study pass and
//                the render (the faster engine with its per-channel worker threads);
//   - "export":  the whole export job from the WAV file to a WAV file (decoding twice, the study,
//                the render and the writing).
// and prints offline / pull.
//
// Usage: bench_export [seconds of audio, default 600] [time ratio, default 1.25]
#include "ExportJob.h"

#include "QuietLogger.h"
#include "TestSignals.h"
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Varnule::VarnuleStretcher;
using Clock = std::chrono::steady_clock;

using vnabench::QuietLogger;

constexpr size_t kRate = 44100;

std::vector<std::vector<float>> material(size_t frames)
{
    std::vector<std::vector<float>> out(2, std::vector<float>(frames, 0.f));
    const double notes[] = {110.0, 164.81, 220.0, 329.63, 440.0};
    for (int k = 0; k < 5; ++k) {
        const auto s = vnatest::sine(notes[k], double(kRate), frames, 0.05, k * 0.9);
        for (size_t i = 0; i < frames; ++i) {
            out[size_t(k % 2)][i] += s[i];
            out[size_t((k + 1) % 2)][i] += 0.5f * s[i];
        }
    }
    const auto kick = vnatest::clickTrack(120.0, double(kRate), frames, 9, 40.0, 0.4f);
    const auto n = vnatest::noise(frames, 5, 0.02f);
    for (size_t i = 0; i < frames; ++i) {
        out[0][i] += kick[i] + n[i];
        out[1][i] += kick[i] + n[(i + 977) % frames];
    }
    return out;
}

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Output frames per wall-clock second of the real-time pull.
double pull(const std::vector<std::vector<float>> &in, int options, double ratio)
{
    VarnuleStretcher s(kRate, 2, std::make_shared<QuietLogger>(),
                       options | VarnuleStretcher::OptionRealTimeMode, ratio, 1.0);
    s.setMaxProcessSize(256);
    const size_t total = in[0].size(), n = 1024;
    std::vector<std::vector<float>> out(2, std::vector<float>(n));
    float *outPtr[2] = {out[0].data(), out[1].data()};
    size_t fed = 0, produced = 0;
    const auto start = Clock::now();
    while (fed + 256 <= total) {
        while (s.available() < int(n) && fed + 256 <= total) {
            const float *inPtr[2] = {in[0].data() + fed, in[1].data() + fed};
            s.process(inPtr, 256, false);
            fed += 256;
        }
        produced += s.retrieve(outPtr, n);
    }
    return double(produced) / seconds(start);
}

// Output frames per wall-clock second of the offline study and render.
double offline(const std::vector<std::vector<float>> &in, int options, double ratio)
{
    VarnuleStretcher s(kRate, 2, std::make_shared<QuietLogger>(), options, ratio, 1.0);
    const size_t block = 4096, total = in[0].size();
    s.setMaxProcessSize(block);
    std::vector<std::vector<float>> out(2, std::vector<float>(block));
    float *outPtr[2] = {out[0].data(), out[1].data()};
    size_t produced = 0;
    const auto start = Clock::now();
    for (size_t at = 0; at < total; at += block) {
        const size_t k = std::min(block, total - at);
        const float *inPtr[2] = {in[0].data() + at, in[1].data() + at};
        s.study(inPtr, k, at + k == total);
    }
    for (size_t at = 0; at < total; at += block) {
        const size_t k = std::min(block, total - at);
        const float *inPtr[2] = {in[0].data() + at, in[1].data() + at};
        s.process(inPtr, k, at + k == total);
        int a;
        while ((a = s.available()) > 0) {
            produced += s.retrieve(outPtr, std::min<size_t>(size_t(a), block));
        }
    }
    int a;
    while ((a = s.available()) != -1) {
        if (a > 0) {
            produced += s.retrieve(outPtr, std::min<size_t>(size_t(a), block));
        }
    }
    return double(produced) / seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double length = argc > 1 ? std::atof(argv[1]) : 600.0;
    const double ratio = argc > 2 ? std::atof(argv[2]) : 1.25;
    const size_t frames = size_t(length * double(kRate));

    QTemporaryDir dir;
    const QString source = dir.filePath("source.wav");
    const auto audio = material(frames);
    {
        std::unique_ptr<zelvane::AudioWriteStream> w(
                zelvane::AudioWriteStreamFactory::createWriteStream(
                        {source.toStdString(), 2, kRate}));
        const auto interleaved = vnatest::interleave(audio);
        w->putInterleavedFrames(frames, interleaved.data());
        w->finish();
    }

    std::printf("%.0f s of 44.1 kHz stereo at time ratio %.2f, %u processors; "
                "seconds of output audio per second\n",
                length, ratio, std::thread::hardware_concurrency());
    std::printf("%-22s %10s %10s %10s %14s\n", "engine", "pull", "offline", "export",
                "offline/pull");
    struct Engine
    {
        const char *name;
        int options;
    };
    const int steady = VarnuleStretcher::OptionIgnoredFlag | VarnuleStretcher::OptionPitchSteady;
    const Engine engines[] = {{"faster (crispness 5)", steady},
                              {"finer", steady | VarnuleStretcher::OptionEngineV3}};
    for (const Engine &e : engines) {
        const double p = pull(audio, e.options, ratio) / double(kRate);
        const double o = offline(audio, e.options, ratio) / double(kRate);
        std::atomic<bool> cancel{false};
        const auto start = Clock::now();
        const VNA::ExportResult r = VNA::ExportJob::render(
                {source, dir.filePath("out.wav"), {ratio, 1.0, e.options}}, cancel, [](int) {});
        const double x = double(r.outputFrames) / double(kRate) / seconds(start);
        std::printf("%-22s %10.1f %10.1f %10.1f %14.2f%s\n", e.name, p, o, x, o / p,
                    r.ok ? "" : "  (export failed)");
    }
    return 0;
}
