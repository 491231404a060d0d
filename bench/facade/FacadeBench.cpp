// Prints, side by side in one run, the cost of what the playback processor calls on every device
// callback with unchanged settings, against the cost of the per-chunk decisions (stretch
// calculator and phase-reset curve) that follow a real change.
#include "CompoundAudioCurve.h"
#include "StretchCalculator.h"
#include "varnule/VarnuleStretcher.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using Varnule::VarnuleStretcher;

namespace {

// Compares the price of pushing unchanged settings into a stretcher with that of computing one
// chunk's decisions. nanosecondsPerCall runs a lambda a given number of times, handing it the call
// index, and returns the mean. The settings loop runs once per engine, then the calculator and the
// curve are timed on their own, with their results stored in the volatile sink so that the
// compiler cannot drop the work.
class NullLogger : public VarnuleStretcher::Logger
{
public:
    void log(const char *) override { }
    void log(const char *, double) override { }
    void log(const char *, double, double) override { }
};

template<typename F>
double nanosecondsPerCall(long calls, F &&f)
{
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        f(i);
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / double(calls);
}

volatile double sink; // keeps results alive

} // namespace

int main()
{
    const long calls = 1000000;
    auto logger = std::make_shared<NullLogger>();
    const int base = VarnuleStretcher::OptionRealTimeMode | VarnuleStretcher::OptionIgnoredFlag
            | VarnuleStretcher::OptionPitchSteady;

    std::printf("%-58s %12s\n", "operation (1e6 calls)", "ns per call");
    // engine serves both as the option bits to add and as a flag: 0 is the faster engine, which
    // alone gets the four live options below.
    for (int engine : {0, int(VarnuleStretcher::OptionEngineV3)}) {
        VarnuleStretcher stretcher(44100, 2, logger, base | engine, 1.5, 1.25);
        const double ns = nanosecondsPerCall(calls, [&](long) {
            // The processor's per-callback settings push, values unchanged.
            stretcher.setTimeRatio(1.5);
            stretcher.setPitchScale(1.25);
            stretcher.setFormantPreserving(false);
            if (!engine) {
                stretcher.setPitchOption(VarnuleStretcher::OptionPitchSteady);
                stretcher.setTransientsOption(0);
                stretcher.setPhaseOption(0);
                stretcher.setDetectorOption(0);
            }
        });
        std::printf("%-58s %12.1f\n",
                    engine ? "finer engine: settings push, unchanged"
                           : "faster engine: settings push with live options, unchanged",
                    ns);
    }

    Varnule::Log quiet;
    {
        Varnule::StretchCalculator calc(44100, 512, true, quiet);
        const double ns = nanosecondsPerCall(calls, [&](long i) {
            // The third argument cycles from 0 to 0.6 in steps of 0.1, so successive calls do not
            // see the same input.
            sink = calc.calculateSingle(1.37, 1.0, float(i % 7) * 0.1f, 512, 2048, 2048, false);
        });
        std::printf("%-58s %12.1f\n", "stretch calculator: calculateSingle", ns);
    }
    {
        Varnule::CompoundAudioCurve curve(Varnule::AudioCurveCalculator::Parameters(44100, 2048));
        std::vector<double> mag(1025);
        for (size_t b = 0; b < mag.size(); ++b) {
            mag[b] = 1.0 / double(b + 1);
        }
        const double ns = nanosecondsPerCall(calls / 10, [&](long i) {
            // Raises one bin per call, from 1 to 700, which stays inside the 1025 values (2048 / 2
            // + 1). Over 100000 calls each of these bins is raised 142 or 143 times, to about four
            // times its starting value.
            mag[size_t(i % 700) + 1] *= 1.01;
            sink = curve.processDouble(mag.data(), 512);
        });
        std::printf("%-58s %12.1f\n", "compound curve: one 2048-point spectrum", ns);
    }
    return 0;
}
