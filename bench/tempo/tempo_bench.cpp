// Times the tempo estimation the main window runs once per file (ten seconds of stereo audio
// through the whole chain) at 44.1, 48, 96 and 192 kHz, and the autocorrelation step through the
// FFT beside the direct sum it replaces. Prints the median of several runs in milliseconds of
// the thread's CPU time, which a machine busy with other work inflates far less than wall time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "tempo/Autocorrelation.h"
#include "tempo/TempoEstimation.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> clicks(double bpm, double rate, size_t frames, int channels)
{
    std::vector<float> out(frames * size_t(channels), 0.f);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    const double beat = 60.0 * rate / bpm;
    const size_t len = size_t(0.01 * rate);
    for (double s = 0; size_t(s) < frames; s += beat) {
        for (size_t i = 0; i < len && size_t(s) + i < frames; ++i) {
            const double env = std::exp(-5.0 * double(i) / double(len));
            const float v = float(0.8 * env
                                  * (0.5 * dist(rng) + 0.5 * std::sin(2 * kPi * 1000 * i / rate)));
            for (int c = 0; c < channels; ++c) {
                out[(size_t(s) + i) * size_t(channels) + size_t(c)] = v;
            }
        }
    }
    return out;
}

template<typename F>
double medianMs(int runs, F &&f)
{
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        f();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        times.push_back(double(t1.tv_sec - t0.tv_sec) * 1e3
                        + double(t1.tv_nsec - t0.tv_nsec) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void directAutocorrelation(const float *df, size_t n, size_t lags, float *out)
{
    for (size_t lag = 0; lag < lags; ++lag) {
        float sum = 0.f;
        for (size_t j = lag; j < n; ++j) {
            sum += df[j] * df[j - lag];
        }
        out[lag] = sum / float(n - lag - 1);
    }
}

} // namespace

int main()
{
    std::printf("%-8s %10s %8s | %12s %12s %8s | %s\n", "rate", "estimate", "goal", "acf fft",
                "acf direct", "ratio", "best bpm");
    for (const float rate : {44100.f, 48000.f, 96000.f, 192000.f}) {
        const size_t frames = size_t(10 * rate);
        const auto audio = clicks(120.0, rate, frames, 2);
        Halvorn::TempoEstimate result;
        const double whole = medianMs(
                7, [&] { result = Halvorn::estimateTempo(audio.data(), frames, 2, rate); });

        // The detection function is as long as the estimator's: one value per 64-frame step.
        const size_t n = size_t(rate * 10.f / 64.f), lags = n / 2;
        std::vector<float> df(n), out(lags);
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> dist(0.f, 1.f);
        for (float &v : df) {
            v = dist(rng);
        }
        const double fft
                = medianMs(7, [&] { Halvorn::autocorrelate(df.data(), n, lags, out.data()); });
        const double direct
                = medianMs(3, [&] { directAutocorrelation(df.data(), n, lags, out.data()); });
        const double goal = rate <= 48000.f ? 30.0 : (rate >= 192000.f ? 50.0 : 0.0);
        char goalText[16] = "-";
        if (goal > 0) {
            std::snprintf(goalText, sizeof(goalText), "<=%.0f", goal);
        }
        std::printf("%-8.0f %8.2fms %8s | %10.2fms %10.2fms %7.1fx | %.2f\n", double(rate), whole,
                    goalText, fft, direct, direct / fft, double(result.tempo));
    }
    return 0;
}
