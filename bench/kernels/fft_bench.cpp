// The built-in FFT against FFTW (r2c / c2r, FFTW_MEASURE), forward and inverse, double and float,
// at the sizes the engines use. Prints microseconds per transform and the ratio built-in / FFTW
// for the build the processor takes, then the ratios of the narrower builds (AVX2 with FMA, and
// the x86-64 baseline), measured in the same run.
#include "BenchTiming.h"

#include "dsp/FFT.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

template<typename T>
struct Fftw;

template<>
struct Fftw<double>
{
    explicit Fftw(int n)
        : in(fftw_alloc_real(size_t(n)))
        , out(fftw_alloc_complex(size_t(n / 2 + 1)))
    {
        fwd = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
        inv = fftw_plan_dft_c2r_1d(n, out, in, FFTW_MEASURE);
    }
    ~Fftw()
    {
        fftw_destroy_plan(fwd);
        fftw_destroy_plan(inv);
        fftw_free(in);
        fftw_free(out);
    }
    void forward() { fftw_execute(fwd); }
    void inverse() { fftw_execute(inv); }
    double *in;
    fftw_complex *out;
    fftw_plan fwd, inv;
};

template<>
struct Fftw<float>
{
    explicit Fftw(int n)
        : in(fftwf_alloc_real(size_t(n)))
        , out(fftwf_alloc_complex(size_t(n / 2 + 1)))
    {
        fwd = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
        inv = fftwf_plan_dft_c2r_1d(n, out, in, FFTW_MEASURE);
    }
    ~Fftw()
    {
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
        fftwf_free(in);
        fftwf_free(out);
    }
    void forward() { fftwf_execute(fwd); }
    void inverse() { fftwf_execute(inv); }
    float *in;
    fftwf_complex *out;
    fftwf_plan fwd, inv;
};

using Varnule::FFTs::D_Builtin;

// Seconds per forward and per inverse transform of the built-in build no wider than set.
template<typename T>
std::pair<double, double> timeBuiltin(int n, D_Builtin::InstructionSet set, const std::vector<T> &x)
{
    D_Builtin::setInstructionSetLimit(set);
    D_Builtin fft(n);
    D_Builtin::setInstructionSetLimit(D_Builtin::Avx512);
    const size_t bins = size_t(n) / 2 + 1;
    std::vector<T> y(x.size()), re(bins), im(bins);
    fft.forward(x.data(), re.data(), im.data());
    const double f = vnabench::timePerCall([&] { fft.forward(x.data(), re.data(), im.data()); });
    const double i = vnabench::timePerCall([&] { fft.inverse(re.data(), im.data(), y.data()); });
    return {f, i};
}

template<typename T>
void run(const char *label)
{
    std::printf("\n%s precision: microseconds per transform (built-in build: %s)\n", label,
                D_Builtin(4).instructionSetName());
    std::printf("%6s | %9s %9s %6s | %9s %9s %6s | %13s | %13s\n", "n", "fwd", "fftw", "ratio",
                "inv", "fftw", "ratio", "fwd avx2 base", "inv avx2 base");
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int n = 512; n <= 16384; n *= 2) {
        Fftw<T> ref(n);
        const size_t un = size_t(n);
        std::vector<T> x(un);
        for (int i = 0; i < n; ++i) {
            x[size_t(i)] = T(dist(rng));
            ref.in[i] = x[size_t(i)];
        }
        const double ff = vnabench::timePerCall([&] { ref.forward(); });
        const double fi = vnabench::timePerCall([&] {
                              ref.forward(); // c2r destroys its input: refill it so every round
                                             // sees a spectrum
                              ref.inverse();
                          })
                - ff;
        const auto widest = timeBuiltin(n, D_Builtin::Avx512, x);
        const auto avx2 = timeBuiltin(n, D_Builtin::Avx2, x);
        const auto base = timeBuiltin(n, D_Builtin::Baseline, x);
        std::printf("%6d | %9.2f %9.2f %6.2f | %9.2f %9.2f %6.2f | %6.2f %6.2f | %6.2f %6.2f\n", n,
                    widest.first * 1e6, ff * 1e6, widest.first / ff, widest.second * 1e6, fi * 1e6,
                    widest.second / fi, avx2.first / ff, base.first / ff, avx2.second / fi,
                    base.second / fi);
    }
}

} // namespace

int main()
{
    run<double>("double");
    run<float>("float");
    return 0;
}
